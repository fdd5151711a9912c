# What `cmake --install` lays out, which is what the package holds: exactly
# these files, the icons at the size their folder names, a manual page that
# man -k finds, and a changelog for this version.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX} RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()

set(icon_sizes 16 22 24 32 48 64 128 256 512)
set(expected
  bin/testsocket
  libexec/testsocket/testsocket-run
  share/applications/testsocket.desktop
  share/doc/testsocket/changelog.gz
  share/doc/testsocket/copyright
  share/icons/hicolor/scalable/apps/testsocket.svg
  share/man/man1/testsocket.1.gz
  share/metainfo/example.testsocket.testsocket.metainfo.xml)
foreach(size IN LISTS icon_sizes)
  list(APPEND expected share/icons/hicolor/${size}x${size}/apps/testsocket.png)
endforeach()
list(SORT expected)
file(GLOB_RECURSE installed RELATIVE ${PREFIX} ${PREFIX}/*)
list(SORT installed)
if(NOT installed STREQUAL expected)
  message(FATAL_ERROR "installed:\n  ${installed}\nexpected:\n  ${expected}")
endif()

# A PNG keeps its width and height in bytes 16 to 23.
foreach(size IN LISTS icon_sizes)
  file(READ ${PREFIX}/share/icons/hicolor/${size}x${size}/apps/testsocket.png header LIMIT 24 HEX)
  math(EXPR side_hex "${size}" OUTPUT_FORMAT HEXADECIMAL)
  string(REPLACE "0x" "" side_hex ${side_hex})
  string(LENGTH ${side_hex} digits)
  while(digits LESS 8)
    string(PREPEND side_hex 0)
    math(EXPR digits "${digits} + 1")
  endwhile()
  string(SUBSTRING ${header} 32 16 dimensions)
  if(NOT dimensions STREQUAL "${side_hex}${side_hex}")
    message(FATAL_ERROR "icon in ${size}x${size} has width and height ${dimensions}")
  endif()
endforeach()

file(READ ${PREFIX}/share/applications/testsocket.desktop entry)
foreach(line "Exec=testsocket" "Icon=testsocket" "Type=Application")
  string(FIND "${entry}" "${line}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "desktop entry lacks ${line}")
  endif()
endforeach()
file(READ ${PREFIX}/share/metainfo/example.testsocket.testsocket.metainfo.xml metainfo)
foreach(text "<id>example.testsocket.testsocket</id>" "<launchable type=\"desktop-id\">testsocket.desktop</launchable>"
             "<binary>testsocket</binary>" "<release version=\"${VERSION}\"")
  string(FIND "${metainfo}" "${text}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "AppStream data lacks ${text}")
  endif()
endforeach()

execute_process(COMMAND gzip -dc ${PREFIX}/share/doc/testsocket/changelog.gz OUTPUT_VARIABLE changelog)
if(NOT changelog MATCHES "^testsocket \\(${VERSION}\\) ")
  message(FATAL_ERROR "the changelog does not start with version ${VERSION}")
endif()
file(STRINGS ${PREFIX}/share/doc/testsocket/copyright format LIMIT_COUNT 1)
if(NOT format STREQUAL "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/")
  message(FATAL_ERROR "copyright is not in the machine-readable format: ${format}")
endif()

execute_process(COMMAND mandb --quiet ${PREFIX}/share/man RESULT_VARIABLE result)
execute_process(COMMAND man -M ${PREFIX}/share/man -k testsocket OUTPUT_VARIABLE apropos RESULT_VARIABLE found)
if(NOT result EQUAL 0 OR NOT found EQUAL 0 OR NOT apropos MATCHES "^testsocket \\(1\\) +- try out a TCP connection")
  message(FATAL_ERROR "man -k testsocket finds: '${apropos}' (mandb: ${result})")
endif()
execute_process(COMMAND man --warnings -l -Tutf8 ${PREFIX}/share/man/man1/testsocket.1.gz
                OUTPUT_VARIABLE page ERROR_VARIABLE warnings)
# Bold comes as overstrike: a character, a backspace, the character again.
string(ASCII 8 backspace)
string(REGEX REPLACE ".${backspace}" "" page "${page}")
if(warnings OR NOT page MATCHES "EXIT STATUS")
  message(FATAL_ERROR "the manual page does not render cleanly: ${warnings}")
endif()
# Every option has a paragraph of its own, its name alone at the left: an
# option whose paragraph mark is missing runs into the paragraph before it.
foreach(option --help --version --connect-timeout --no-history --commands --listen --reconnect --announce
               --no-announce --append --capture --tls --tls-ca --tls-fingerprint --tls-cert --tls-key --udp
               --udp-size --multicast-if --multicast-ttl --datagram-lines)
  if(NOT page MATCHES "\n       (-[^\n]*[ ,])?${option}([ ,][^\n]*)?\n")
    message(FATAL_ERROR "the manual page has no paragraph for ${option}")
  endif()
endforeach()
execute_process(COMMAND groff -ww -man -Tutf8 -z ${BUILD_DIR}/packaging/testsocket.1 ERROR_VARIABLE strict)
if(strict)
  message(FATAL_ERROR "groff -ww warns of the manual page: ${strict}")
endif()
