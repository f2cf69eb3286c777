# Installation the way integrators expect it, under the GNU directories
# (CMAKE_INSTALL_PREFIX and DESTDIR honoured): libtarmel.so.1 and
# libtarmelsvc.so.1 with their links, the two headers, pkg-config files
# (tarmel.pc, tarmelsvc.pc) and a CMake package (find_package(tarmel CONFIG),
# imported targets tarmel::tarmel and tarmel::svc). The programs under tools/
# install themselves (tools/CMakeLists.txt).
include(CMakePackageConfigHelpers)

set(TARMEL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tarmel)

install(TARGETS tarmel tarmelsvc EXPORT tarmelTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${CMAKE_SOURCE_DIR}/include/tarmel.h ${CMAKE_SOURCE_DIR}/services/include/tarmelsvc.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(EXPORT tarmelTargets NAMESPACE tarmel:: DESTINATION ${TARMEL_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/tarmelConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/package/tarmelConfig.cmake
                              INSTALL_DESTINATION ${TARMEL_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/tarmelConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/package/tarmelConfig.cmake
              ${CMAKE_BINARY_DIR}/package/tarmelConfigVersion.cmake
        DESTINATION ${TARMEL_CMAKE_DIR})

# Installs a file made from template (NAME.in) with the directories of the
# install itself, so that `cmake --install --prefix DIR` gets paths in DIR.
# The template may use @TARMEL_PREFIX@, @TARMEL_LIBDIR@, @TARMEL_INCLUDEDIR@,
# @TARMEL_SBINDIR@ (absolute) and @PROJECT_VERSION@.
function(tarmel_install_configured template destination)
  get_filename_component(name ${template} NAME_WLE)
  set(out ${CMAKE_BINARY_DIR}/package/${name})
  install(CODE "
    set(TARMEL_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    set(TARMEL_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
    set(TARMEL_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
    set(TARMEL_SBINDIR \"${CMAKE_INSTALL_SBINDIR}\")
    foreach(kind LIBDIR INCLUDEDIR SBINDIR)
      if(NOT IS_ABSOLUTE \"\${TARMEL_\${kind}}\")
        set(TARMEL_\${kind} \"\${TARMEL_PREFIX}/\${TARMEL_\${kind}}\")
      endif()
    endforeach()
    set(PROJECT_VERSION \"${PROJECT_VERSION}\")
    configure_file(\"${template}\" \"${out}\" @ONLY)")
  install(FILES ${out} DESTINATION ${destination})
endfunction()

tarmel_install_configured(${CMAKE_CURRENT_LIST_DIR}/tarmel.pc.in ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
tarmel_install_configured(${CMAKE_CURRENT_LIST_DIR}/tarmelsvc.pc.in ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
