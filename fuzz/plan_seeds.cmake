# The seeds of the plan target: plans as tamsel-batch prints them in a dry run (--dry-run --json)
# over the images make_seeds wrote, one numbering a taken name and one replacing it, both with a
# file over the pixel limit. Run as: cmake -DBATCH=tamsel-batch -DSEEDS=folder -P plan_seeds.cmake
set(sources ${SEEDS}/plan-sources)
set(destination ${SEEDS}/plan-destination)
file(REMOVE_RECURSE ${SEEDS}/plan ${destination})
file(MAKE_DIRECTORY ${SEEDS}/plan ${destination})
file(WRITE ${destination}/a.png "taken")
foreach(existing number replace)
    # The program's own leaks at exit are not what these seeds are for.
    execute_process(COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
                            ${BATCH} ${sources} -o ${destination} -t png --existing ${existing}
                            --max-pixels 500 --dry-run --json
                    OUTPUT_FILE ${SEEDS}/plan/${existing}.json RESULT_VARIABLE result
                    ERROR_VARIABLE errors)
    file(SIZE ${SEEDS}/plan/${existing}.json size)
    if(size EQUAL 0)
        message(FATAL_ERROR "tamsel-batch wrote no plan (${result}): ${errors}")
    endif()
endforeach()
