# Plays a fifth of a second of generated audio with floor-play on SDL's dummy
# driver and expects a clean exit. Run as: cmake -DPLAYER=... -DDIR=... -P this
find_program(FFMPEG ffmpeg REQUIRED)
set(wav ${DIR}/smoke-floor-play.wav)
execute_process(COMMAND ${FFMPEG} -v error -y -f lavfi -i sine=frequency=440:sample_rate=44100:duration=0.2
                        -ac 2 -c:a pcm_s16le ${wav}
                RESULT_VARIABLE made)
if(NOT made EQUAL 0)
  message(FATAL_ERROR "ffmpeg could not make ${wav}")
endif()
execute_process(COMMAND ${PLAYER} ${wav} RESULT_VARIABLE played TIMEOUT 20)
if(NOT played EQUAL 0)
  message(FATAL_ERROR "floor-play exited with ${played}")
endif()
