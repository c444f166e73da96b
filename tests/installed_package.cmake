# The installed package, tested as programs outside this tree use it: one
# step installs into a temporary prefix under the build folder (and moves
# it), the others build and run programs against it through pkg-config,
# CMake's find_package and from Fortran (every examples/*.f90).
#
# Not under sanitizers: the consumers are ordinary programs, which cannot
# load a sanitized library without its runtime.
if(ZEB_SANITIZE)
  return()
endif()

set(ZEB_INSTALLED_PACKAGE_SCRIPT ${CMAKE_CURRENT_SOURCE_DIR}/install/installed_package.sh)
set(ZEB_INSTALLED_PACKAGE_WORK ${CMAKE_CURRENT_BINARY_DIR}/installed_package)

add_test(NAME installed_package_install
  COMMAND bash ${ZEB_INSTALLED_PACKAGE_SCRIPT} install ${PROJECT_BINARY_DIR}
          ${ZEB_INSTALLED_PACKAGE_WORK})
set_tests_properties(installed_package_install PROPERTIES FIXTURES_SETUP zeb_installed)

add_test(NAME installed_package_pkg_config
  COMMAND bash ${ZEB_INSTALLED_PACKAGE_SCRIPT} pkg-config ${ZEB_INSTALLED_PACKAGE_WORK}
          ${PROJECT_SOURCE_DIR} ${CMAKE_C_COMPILER})
add_test(NAME installed_package_cmake
  COMMAND bash ${ZEB_INSTALLED_PACKAGE_SCRIPT} cmake ${ZEB_INSTALLED_PACKAGE_WORK}
          ${PROJECT_SOURCE_DIR} ${CMAKE_C_COMPILER})
add_test(NAME installed_package_fortran
  COMMAND bash ${ZEB_INSTALLED_PACKAGE_SCRIPT} fortran ${ZEB_INSTALLED_PACKAGE_WORK}
          ${PROJECT_SOURCE_DIR})
set_tests_properties(installed_package_pkg_config installed_package_cmake
  installed_package_fortran PROPERTIES FIXTURES_REQUIRED zeb_installed TIMEOUT 300)
set_tests_properties(installed_package_fortran PROPERTIES SKIP_RETURN_CODE 77)
