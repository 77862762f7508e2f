#include <gtest/gtest.h>

#include <string>

#include "runtime/Exception.h"

// Exported (the test links with its symbols visible) and never inlined, so
// that the call stack can name it.
__attribute__((noinline)) std::string DistinctiveCallerOfGetCallStack() {
    std::string stack = Kestro::GetCallStack();
    asm volatile("" ::: "memory");  // keep the call from becoming a tail call
    return stack;
}

// Outside an anonymous namespace: its symbols would be local and unnamed.
TEST(CallStack, NamesTheCallingFunctionsOneFramePerLine) {
    const std::string stack = DistinctiveCallerOfGetCallStack();
    std::size_t lines = 0;
    for (char c : stack) lines += c == '\n';
    EXPECT_GE(lines, 3u) << stack;
    const std::size_t caller = stack.find("DistinctiveCallerOfGetCallStack");
    EXPECT_NE(caller, std::string::npos) << stack;
    EXPECT_NE(stack.find("CallStack_NamesTheCallingFunctionsOneFramePerLine_Test::TestBody"),
              std::string::npos)
        << stack;
    EXPECT_EQ(stack.find("Kestro::GetCallStack"), std::string::npos)
        << "the stack should begin at the caller\n"
        << stack;
}
