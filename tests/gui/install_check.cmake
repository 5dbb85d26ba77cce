# Installs the build into a fresh prefix and checks what a desktop reads from it.
# cmake -DBUILD_DIR=<build> -DPREFIX=<empty folder to fill> -P install_check.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cmake --install failed: ${result}")
endif()

set(desktop "${PREFIX}/share/applications/org.tamsel.Tamsel.desktop")
set(metainfo "${PREFIX}/share/metainfo/org.tamsel.Tamsel.metainfo.xml")
set(manpage "${PREFIX}/share/man/man1/tamsel-batch.1")
set(window_manpage "${PREFIX}/share/man/man1/tamsel.1")
set(bash "${PREFIX}/share/bash-completion/completions/tamsel-batch")
# zsh reads site-functions below any prefix but /usr (the layout test checks /usr).
set(zsh "${PREFIX}/share/zsh/site-functions/_tamsel-batch")
set(fish "${PREFIX}/share/fish/vendor_completions.d/tamsel-batch.fish")
foreach(file "${PREFIX}/bin/tamsel" "${PREFIX}/bin/tamsel-batch" "${desktop}" "${metainfo}"
        "${PREFIX}/share/icons/hicolor/scalable/apps/org.tamsel.Tamsel.svg" "${manpage}"
        "${window_manpage}" "${PREFIX}/share/doc/tamsel/copyright" "${bash}"
        "${zsh}" "${fish}")
    if(NOT EXISTS "${file}")
        message(FATAL_ERROR "not installed: ${file}")
    endif()
endforeach()

# The icon at its usual sizes, as PNG images of that size.
find_program(IDENTIFY identify REQUIRED)
foreach(size 16 32 48 128 256)
    set(png "${PREFIX}/share/icons/hicolor/${size}x${size}/apps/org.tamsel.Tamsel.png")
    execute_process(COMMAND "${IDENTIFY}" -format "%m %wx%h" "${png}" RESULT_VARIABLE result
                    OUTPUT_VARIABLE format ERROR_VARIABLE format)
    if(NOT result EQUAL 0 OR NOT format STREQUAL "PNG ${size}x${size}")
        message(FATAL_ERROR "icon ${png}: ${format}")
    endif()
endforeach()

# The metainfo shows a screenshot and promises only output types the window offers.
file(READ "${metainfo}" info)
if(NOT info MATCHES "<screenshot type=\"default\">[ \n]*<image[^>]*>https://[^<]+\\.png</image>")
    message(FATAL_ERROR "the metainfo has no default screenshot")
endif()
if(info MATCHES "Convert to[^<]*(HEIF|WebM|GIF animation)")
    message(FATAL_ERROR "the metainfo promises an output type the window does not offer")
endif()
if(NOT info MATCHES "Convert to[^<]*WebP, AVIF, HEIC, JPEG XL")
    message(FATAL_ERROR "the metainfo does not name today's output types the window offers")
endif()

# The entry opens files ("Open With") and names the image types the file test accepts.
file(READ "${desktop}" entry)
if(NOT entry MATCHES "\nExec=tamsel %F\n")
    message(FATAL_ERROR "the entry does not open files with Exec=tamsel %F")
endif()
string(REGEX MATCH "\nMimeType=[^\n]*" types "${entry}")
foreach(type image/jpeg image/png image/tiff image/webp image/heif)
    string(FIND "${types}" "=${type};" first)
    string(FIND "${types}" ";${type};" later)
    if(first EQUAL -1 AND later EQUAL -1)
        message(FATAL_ERROR "${type} missing from the entry's MimeType")
    endif()
endforeach()

find_program(DESKTOP_FILE_VALIDATE desktop-file-validate REQUIRED)
find_program(APPSTREAMCLI appstreamcli REQUIRED)
foreach(check "${DESKTOP_FILE_VALIDATE};${desktop}" "${APPSTREAMCLI};validate;--no-net;${metainfo}"
        "${APPSTREAMCLI};validate-tree;--no-net;${PREFIX}")
    execute_process(COMMAND ${check} RESULT_VARIABLE result OUTPUT_VARIABLE out
                    ERROR_VARIABLE out)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${check}: ${out}")
    endif()
endforeach()
# The manual page and the completions are made from the option table: every flag is in each.
execute_process(COMMAND "${PREFIX}/bin/tamsel-batch" --help OUTPUT_VARIABLE help RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "tamsel-batch --help failed: ${result}")
endif()
string(REGEX MATCHALL "--[a-z][a-z-]*" flags "${help}")
list(REMOVE_DUPLICATES flags)
foreach(file "${manpage}" "${bash}" "${zsh}" "${fish}")
    file(READ "${file}" text)
    string(REPLACE "\\-" "-" text "${text}")
    foreach(flag ${flags})
        string(REGEX REPLACE "^--" "" name "${flag}")
        string(FIND "${text}" "${name}" at)
        if(at EQUAL -1)
            message(FATAL_ERROR "${flag} missing from ${file}")
        endif()
    endforeach()
endforeach()

# The manual pages render without a single warning.
find_program(MAN man REQUIRED)
foreach(page_name_file "tamsel-batch;${manpage}" "tamsel;${window_manpage}")
    list(GET page_name_file 0 name)
    list(GET page_name_file 1 file)
    execute_process(COMMAND "${MAN}" --warnings -l "${file}" RESULT_VARIABLE result
                    OUTPUT_VARIABLE page ERROR_VARIABLE warnings)
    if(NOT result EQUAL 0 OR NOT warnings STREQUAL "")
        message(FATAL_ERROR "man --warnings -l ${file}: ${result}\n${warnings}")
    endif()
    if(NOT page MATCHES "\n +${name} [^\n]*convert")
        message(FATAL_ERROR "the manual page shows nothing of ${name}")
    endif()
endforeach()

# The completions are read by their shells without an error, where the shell is installed.
find_program(BASH bash)
if(BASH)
    execute_process(COMMAND "${BASH}" -n "${bash}" RESULT_VARIABLE result ERROR_VARIABLE out)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "bash -n ${bash}: ${out}")
    endif()
endif()
find_program(ZSH zsh)
if(ZSH)
    execute_process(COMMAND "${ZSH}" -n "${zsh}" RESULT_VARIABLE result ERROR_VARIABLE out)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "zsh -n ${zsh}: ${out}")
    endif()
endif()
message(STATUS "installed tree in ${PREFIX} checked")
