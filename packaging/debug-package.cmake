# Run by cpack after it has made the packages (CPACK_POST_BUILD_SCRIPTS): mends the package of
# the program's debugging symbols (the .ddeb) as Debian's own are made. CPack writes the
# symbols' absolute paths on the build machine into its md5sums, leaves the .debug files
# executable and gives the package no documentation folder; here the md5sums are made anew
# from the package's files, the .debug files get mode 0644, and
# /usr/share/doc/<package>-dbgsym points to the program's folder (the copyright file and the
# changelog), which the package's dependency on the program puts there.
find_program(QUILLMAR_DPKG_DEB dpkg-deb REQUIRED)
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.ddeb$")
    continue()
  endif()
  get_filename_component(name ${package} NAME)
  string(REGEX REPLACE "-dbgsym_.*" "" program_package "${name}")
  set(tree ${CPACK_TOPLEVEL_DIRECTORY}/debug-package-tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND ${QUILLMAR_DPKG_DEB} --raw-extract ${package} ${tree} COMMAND_ERROR_IS_FATAL ANY)

  file(GLOB_RECURSE debug_files LIST_DIRECTORIES false RELATIVE ${tree} ${tree}/usr/*)
  list(SORT debug_files)
  set(md5sums "")
  foreach(file IN LISTS debug_files)
    file(CHMOD ${tree}/${file} FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    file(MD5 ${tree}/${file} sum)
    string(APPEND md5sums "${sum}  ${file}\n")
  endforeach()
  file(WRITE ${tree}/DEBIAN/md5sums "${md5sums}")
  file(MAKE_DIRECTORY ${tree}/usr/share/doc)
  file(CREATE_LINK ${program_package} ${tree}/usr/share/doc/${program_package}-dbgsym SYMBOLIC)

  execute_process(COMMAND ${QUILLMAR_DPKG_DEB} --root-owner-group --build ${tree} ${package}
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${tree})
endforeach()
