# Install rules, the CMake package configuration of the engine and the Debian package.
# Two components: "program" (the program, its desktop files, manual page and completion)
# and "development" (the engine's static libraries, their headers and the package
# configurations for CMake and pkg-config). Each package carries the licence in Debian's
# copyright format and the changelog.
include(CMakePackageConfigHelpers)

set(QUILLMAR_APP_ID org.quillmar.Quillmar)
set(QUILLMAR_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Quillmar)
set(quillmar_library_layers base dataset memdata)

set(quillmar_library_targets)
foreach(layer IN LISTS quillmar_library_layers)
  get_target_property(target Quillmar::${layer} ALIASED_TARGET)
  list(APPEND quillmar_library_targets ${target})
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/${layer}/ DESTINATION ${QUILLMAR_INSTALL_INCLUDEDIR}/${layer}
          COMPONENT development FILES_MATCHING PATTERN "*.h")
endforeach()
install(TARGETS ${quillmar_library_targets} EXPORT QuillmarTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(EXPORT QuillmarTargets NAMESPACE Quillmar:: DESTINATION ${QUILLMAR_CMAKE_DIR}
        COMPONENT development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/QuillmarConfig.cmake.in
  ${PROJECT_BINARY_DIR}/QuillmarConfig.cmake INSTALL_DESTINATION ${QUILLMAR_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/QuillmarConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/QuillmarConfig.cmake ${PROJECT_BINARY_DIR}/QuillmarConfigVersion.cmake
        DESTINATION ${QUILLMAR_CMAKE_DIR} COMPONENT development)
# pkg-config finds the engine as quillmar-memdata; its paths are relative to the file, so the
# same file serves any prefix (QUILLMAR_PC_PREFIX leads from the file's folder to the prefix).
file(RELATIVE_PATH QUILLMAR_PC_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" QUILLMAR_PC_PREFIX "${QUILLMAR_PC_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/quillmar-memdata.pc.in ${PROJECT_BINARY_DIR}/quillmar-memdata.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/quillmar-memdata.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT development)

# The manual page and the changelog go in compressed, as Debian keeps them (gzip -n: no
# name or time stamp inside, so the same sources give the same bytes).
find_program(QUILLMAR_GZIP gzip REQUIRED)
function(quillmar_gzip source output)
  add_custom_command(OUTPUT ${output} COMMAND ${QUILLMAR_GZIP} -9nc ${source} > ${output}
                     DEPENDS ${source} VERBATIM)
endfunction()
quillmar_gzip(${CMAKE_CURRENT_LIST_DIR}/debian/changelog ${PROJECT_BINARY_DIR}/changelog.gz)
quillmar_gzip(${CMAKE_CURRENT_LIST_DIR}/Quillmar.1 ${PROJECT_BINARY_DIR}/Quillmar.1.gz)
add_custom_target(quillmar_packaging_files ALL DEPENDS ${PROJECT_BINARY_DIR}/changelog.gz
                  ${PROJECT_BINARY_DIR}/Quillmar.1.gz)
foreach(component_package IN ITEMS "development;quillmar-dev" "program;quillmar")
  list(GET component_package 0 component)
  list(GET component_package 1 package)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${PROJECT_BINARY_DIR}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endforeach()

if(TARGET Quillmar)
  install(TARGETS Quillmar RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/${QUILLMAR_APP_ID}.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT program)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/${QUILLMAR_APP_ID}.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT program)
  # The icon at the sizes that menus and docks ask for, rendered from the SVG with
  # rsvg-convert -w N -h N (librsvg2-bin).
  foreach(size 48 128 256)
    install(FILES ${CMAKE_CURRENT_LIST_DIR}/icons/${QUILLMAR_APP_ID}-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME ${QUILLMAR_APP_ID}.png COMPONENT program)
  endforeach()
  install(FILES ${PROJECT_BINARY_DIR}/Quillmar.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT program)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/Quillmar.bash-completion
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME Quillmar COMPONENT program)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/${QUILLMAR_APP_ID}.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT program)
endif()

# The Debian packages: quillmar (the program) and quillmar-dev (the engine as a library).
set(CPACK_PACKAGE_NAME quillmar)
set(CPACK_PACKAGE_VENDOR "Quillmar")
set(CPACK_PACKAGE_CONTACT "Quillmar maintainers <maintainers@quillmar.invalid>")
# CPack puts this summary before every package's description unless it is CPack's own
# default; each package's synopsis is the first line of its own description instead.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_NAME} built using CMake")
set(CPACK_PACKAGE_INSTALL_DIRECTORY Quillmar)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL program development)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The installed program is stripped: its debugging symbols go into a package of their own
# (quillmar-dbgsym, a .ddeb), found by the build id. CPack strips the files itself when it
# makes that package (CPACK_STRIP_FILES would leave it nothing to take the symbols from).
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debug-package.cmake)

set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME quillmar)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SECTION misc)
# The shared libraries the program links to are found by dpkg-shlibdeps; the Qt plug-ins it
# loads at run time (the X11 platform, the SVG icon) are named here.
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_DEPENDS "qt6-qpa-plugins, libqt6svg6")
set(CPACK_DEBIAN_PROGRAM_PACKAGE_RECOMMENDS "xdg-utils")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME quillmar-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
# Any C++20 standard library will do, not only one compiler's.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libstdc++-12-dev | libstdc++-dev, libutf8proc-dev")
set(CPACK_COMPONENT_PROGRAM_DESCRIPTION "registration desk for a software vendor's customers
Keeps one record per registration (product, customer, e-mail address, key) in
a window, on a data file or in a PostgreSQL database that several operators
share, sends customers their registration details, and imports and exports
CSV, TAB-delimited text and JSON from the command line.")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "in-memory table engine of Quillmar (static libraries)
The table engine TdxMemData and the data-access framework it plugs into, as
static libraries with their headers, a CMake package configuration
(find_package(Quillmar) gives the target Quillmar::memdata) and a pkg-config
file (quillmar-memdata); and the C library that checks Quillmar licences in a
vendor's own product (find_package(QuillmarVerify), quillmar-verify).")
# The licence verifier for the vendor's own product, in the development package: its header,
# its static library, its own CMake package (find_package(QuillmarVerify) gives
# Quillmar::verify) and its pkg-config file (quillmar-verify).
if(TARGET quillmar_verify)
  set(QUILLMAR_VERIFY_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/QuillmarVerify)
  install(FILES ${PROJECT_SOURCE_DIR}/verify/quillmar_verify.h DESTINATION ${QUILLMAR_INSTALL_INCLUDEDIR}/verify
          COMPONENT development)
  install(TARGETS quillmar_verify EXPORT QuillmarVerifyTargets
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
  install(EXPORT QuillmarVerifyTargets NAMESPACE Quillmar:: DESTINATION ${QUILLMAR_VERIFY_CMAKE_DIR}
          COMPONENT development)
  configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/QuillmarVerifyConfig.cmake.in
    ${PROJECT_BINARY_DIR}/QuillmarVerifyConfig.cmake INSTALL_DESTINATION ${QUILLMAR_VERIFY_CMAKE_DIR})
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/QuillmarVerifyConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/QuillmarVerifyConfig.cmake ${PROJECT_BINARY_DIR}/QuillmarVerifyConfigVersion.cmake
          DESTINATION ${QUILLMAR_VERIFY_CMAKE_DIR} COMPONENT development)
  # Its pkg-config file finds the prefix from its own place, as the engine's does.
  configure_file(${CMAKE_CURRENT_LIST_DIR}/quillmar-verify.pc.in ${PROJECT_BINARY_DIR}/quillmar-verify.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/quillmar-verify.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
          COMPONENT development)
  string(APPEND CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS ", libsodium-dev")
endif()

include(CPack)
