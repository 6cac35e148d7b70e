# SPDX-License-Identifier: MIT
# Run by CPack on the staged tree of the Debian package, before it is packed:
# what Debian's policy asks of a package beyond a plain install. The manual
# page and a change log in Debian's form (of the released versions only) are compressed (without a time stamp, so that the
# package is the same bytes from the same sources), the licence is also
# the package's copyright file, where dpkg and lintian look for it (LICENSE
# stays too: the manual page names it), and the program loses the sections
# that dh_strip removes.
set(stage "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
if(NOT IS_DIRECTORY "${stage}/usr")
  # Some CMake versions stage under the generator's own subdirectory.
  file(GLOB stage LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
endif()
set(doc "${stage}/usr/share/doc/fs2edit")

find_program(GZIP gzip REQUIRED)
foreach(page IN ITEMS "${stage}/usr/share/man/man1/fs2edit.1")
  execute_process(COMMAND "${GZIP}" -9nf "${page}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
# The package holds the news of released versions only: the section of work
# not yet released ("## Next") leaves the staged NEWS.md, and the change log
# in Debian's form is the entry of the package's own version, which NEWS.md
# must have, under the date of the build's sources.
file(READ "${doc}/NEWS.md" news)
string(FIND "${news}" "\n## Next\n" next)
if(NOT next EQUAL -1)
  string(SUBSTRING "${news}" 0 ${next} before)
  math(EXPR after_heading "${next} + 1")
  string(SUBSTRING "${news}" ${after_heading} -1 rest)
  string(SUBSTRING "${rest}" 1 -1 rest)
  string(FIND "${rest}" "\n## " following)
  if(following EQUAL -1)
    message(FATAL_ERROR "NEWS.md: a \"Next\" section with no released version after it")
  endif()
  string(SUBSTRING "${rest}" ${following} -1 rest)
  set(news "${before}${rest}")
endif()
file(WRITE "${doc}/NEWS.md" "${news}")
string(FIND "${news}" "\n## ${CPACK_FS2EDIT_VERSION}\n" start)
if(start EQUAL -1)
  message(FATAL_ERROR "NEWS.md has no section for version ${CPACK_FS2EDIT_VERSION}")
endif()
file(WRITE "${doc}/changelog"
  "fs2edit (${CPACK_FS2EDIT_VERSION}) unstable; urgency=medium\n\n"
  "  * Release ${CPACK_FS2EDIT_VERSION}; see /usr/share/doc/fs2edit/NEWS.md.\n\n"
  " -- ${CPACK_PACKAGE_CONTACT}  ${CPACK_FS2EDIT_DATE}\n")
execute_process(COMMAND "${GZIP}" -9nf "${doc}/changelog" COMMAND_ERROR_IS_FATAL ANY)

file(READ "${doc}/LICENSE" licence)
file(WRITE "${doc}/copyright"
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: fs2edit\n\n"
  "Files: *\n"
  "Copyright: 2026 The FS2Edit authors\n"
  "License: Expat\n")
string(REPLACE "\n\n" "\n.\n" licence_paragraphs "${licence}")
string(REPLACE "\n" "\n " licence_indented "${licence_paragraphs}")
string(REGEX REPLACE "\n $" "\n" licence_indented "${licence_indented}")
file(APPEND "${doc}/copyright" " ${licence_indented}")

# CPack has stripped the symbols; the compiler's notes go as dh_strip takes
# them (lintian's binary-has-unneeded-section).
execute_process(COMMAND "${CPACK_FS2EDIT_STRIP}" --remove-section=.comment --remove-section=.note
                        "${stage}/usr/bin/fs2edit" COMMAND_ERROR_IS_FATAL ANY)

# The program is built with _FORTIFY_SOURCE=2, but every call of a function
# that has a checked form passes a size the compiler proves at compile time
# (the size of the array it reads into) or one it cannot know (a string's),
# so none needs the checked form and lintian, which looks for one, cannot
# tell. scripts/package checks the flag in the build's compile commands.
# And LICENSE stays beside the copyright file, where the manual page and
# every other install have it.
file(WRITE "${stage}/usr/share/lintian/overrides/fs2edit"
  "# Built with -D_FORTIFY_SOURCE=2; no call needs a checked function (see packaging/deb_staging.cmake).\n"
  "fs2edit: hardening-no-fortify-functions [usr/bin/fs2edit]\n"
  "# The manual page names share/doc/fs2edit/LICENSE, as every install of the program has it.\n"
  "fs2edit: extra-license-file [usr/share/doc/fs2edit/LICENSE]\n")
