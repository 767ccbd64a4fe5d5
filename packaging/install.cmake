# Install rules, the CMake package configuration of the engine and the Debian package.
# Two components: "program" (the program and its desktop files) and "development" (the
# engine's static libraries, their headers and the package configuration).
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

if(TARGET Quillmar)
  install(TARGETS Quillmar RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/${QUILLMAR_APP_ID}.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT program)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/${QUILLMAR_APP_ID}.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT program)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/${QUILLMAR_APP_ID}.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT program)
endif()

# The Debian packages: quillmar (the program) and quillmar-dev (the engine as a library).
set(CPACK_PACKAGE_NAME quillmar)
set(CPACK_PACKAGE_VENDOR "Quillmar")
set(CPACK_PACKAGE_CONTACT "Quillmar maintainers <maintainers@quillmar.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_INSTALL_DIRECTORY Quillmar)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL program development)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME quillmar)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SECTION office)
# The shared libraries the program links to are found by dpkg-shlibdeps; the Qt plug-ins it
# loads at run time (the X11 platform, the SVG icon) are named here.
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_DEPENDS "qt6-qpa-plugins, libqt6svg6")
set(CPACK_DEBIAN_PROGRAM_PACKAGE_RECOMMENDS "xdg-utils")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME quillmar-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libstdc++-12-dev, libutf8proc-dev")
set(CPACK_COMPONENT_PROGRAM_DESCRIPTION "Registration desk for a software vendor's customers
 Keeps one record per registration (product, customer, e-mail address, key) in a
 window, sends customers their registration details through the mail program, and
 imports and exports CSV, TAB-delimited text and JSON from the command line.")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "In-memory table engine of Quillmar (static libraries)
 The table engine TdxMemData and the data-access framework it plugs into, as static
 libraries with their headers and a CMake package configuration: find_package(Quillmar)
 gives the target Quillmar::memdata.")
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
  # The pkg-config file finds the prefix from its own place, wherever the package is unpacked.
  file(RELATIVE_PATH QUILLMAR_PC_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
  string(REGEX REPLACE "/$" "" QUILLMAR_PC_PREFIX "${QUILLMAR_PC_PREFIX}")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/quillmar-verify.pc.in ${PROJECT_BINARY_DIR}/quillmar-verify.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/quillmar-verify.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
          COMPONENT development)
  string(APPEND CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS ", libsodium-dev")
endif()

include(CPack)
