// The root error class and the counted-object base as the plugin and its host
// rely on them across the library boundary.
#include <gtest/gtest.h>

#include <boost/exception/get_error_info.hpp>
#include <boost/throw_exception.hpp>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <type_traits>

#include "runtime/Exception.h"
#include "runtime/IRefCountable.h"

namespace {

using Kestro::CallStackInfo;
using Kestro::DescriptionInfo;
using Kestro::Exception;

// Two errors deriving from the root along separate paths, as the plugin's
// error tree does: the bases must be virtual for one shared subobject.
struct LeftError : virtual Exception {};
struct RightError : virtual Exception {};
struct JoinedError : LeftError, RightError {};

static_assert(std::is_base_of_v<std::exception, Exception>);
static_assert(std::is_base_of_v<boost::exception, Exception>);
static_assert(std::has_virtual_destructor_v<Exception>);
static_assert(std::is_copy_constructible_v<Exception>);

TEST(Exception, ThrownWithInformationIsCaughtAsEachBaseAndKeepsItsTexts) {
    const auto raise = [] {
        BOOST_THROW_EXCEPTION(JoinedError()
                              << DescriptionInfo("what failed") << CallStackInfo(Kestro::GetCallStack()));
    };
    try {
        raise();
        FAIL() << "nothing thrown";
    } catch (const std::exception& error) {
        // No message of its own: the standard library's default text.
        EXPECT_STREQ(error.what(), std::exception().what());
        const auto* info = dynamic_cast<const boost::exception*>(&error);
        ASSERT_NE(info, nullptr);
        ASSERT_NE(boost::get_error_info<DescriptionInfo>(*info), nullptr);
        EXPECT_EQ(*boost::get_error_info<DescriptionInfo>(*info), "what failed");
        ASSERT_NE(boost::get_error_info<CallStackInfo>(*info), nullptr);
        EXPECT_FALSE(boost::get_error_info<CallStackInfo>(*info)->empty());
    }
    try {
        raise();
    } catch (const Exception& error) {
        // A copy carries the same information.
        const Exception copy(error);
        ASSERT_NE(boost::get_error_info<DescriptionInfo>(copy), nullptr);
        EXPECT_EQ(*boost::get_error_info<DescriptionInfo>(copy), "what failed");
        EXPECT_NE(boost::get_error_info<boost::throw_function>(copy), nullptr) << "throw site recorded";
    }
}

// With the Itanium C++ ABI a pointer to a virtual member function holds
// 1 + its byte offset in the vtable, and a virtual destructor takes two
// slots. The order is part of the binary interface hosts are built against.
template <typename Member>
std::uintptr_t VtableOffsetOf(Member member) {
    std::uintptr_t raw = 0;
    static_assert(sizeof(member) >= sizeof(raw));
    std::memcpy(&raw, &member, sizeof(raw));
    return raw - 1;
}

TEST(IRefCountable, SlotsAreDestructorAddRefGetRefCountRelease) {
    const std::uintptr_t slot = sizeof(void*);
    const struct {
        const char* name;
        std::uintptr_t offset;
        std::uintptr_t expected;
    } rows[] = {
        {"AddRef", VtableOffsetOf(&Kestro::IRefCountable::AddRef), 2 * slot},
        {"GetRefCount", VtableOffsetOf(&Kestro::IRefCountable::GetRefCount), 3 * slot},
        {"Release", VtableOffsetOf(&Kestro::IRefCountable::Release), 4 * slot},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.offset, row.expected) << row.name;
    }
}

}  // namespace
