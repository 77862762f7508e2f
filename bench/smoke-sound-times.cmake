# Times floor-play on a fifth of a second of generated audio with
# sound-times and expects two figures. Run as:
# cmake -DPLAYER=... -DTIMES=... -DDIR=... -P this
find_program(FFMPEG ffmpeg REQUIRED)
set(wav ${DIR}/smoke-sound-times.wav)
execute_process(COMMAND ${FFMPEG} -v error -y -f lavfi -i "aevalsrc=0.3+0.2*cos(2*PI*440*t):s=44100:d=0.2"
                        -ac 2 -c:a pcm_s16le ${wav}
                RESULT_VARIABLE made)
if(NOT made EQUAL 0)
  message(FATAL_ERROR "ffmpeg could not make ${wav}")
endif()
execute_process(COMMAND ${TIMES} --timeout 20 -- ${PLAYER} ${wav} RESULT_VARIABLE timed OUTPUT_VARIABLE figures
                TIMEOUT 30)
if(NOT timed EQUAL 0 OR NOT figures MATCHES "^[0-9.]+ [0-9.]+\n$")
  message(FATAL_ERROR "sound-times exited with ${timed}, printing '${figures}'")
endif()
