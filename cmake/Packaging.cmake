# A Debian package of whatever `cmake --install` installs: kalvi-cli, the
# window when it is built, the udev rule, the .desktop file and the icons.
#   cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DKALVI_BUILD_TESTS=OFF
#   cmake --build build/release && (cd build/release && cpack -G DEB)
# Include from the top-level CMakeLists.txt after project().

set(CPACK_PACKAGE_NAME "kalvi")
set(CPACK_PACKAGE_VENDOR "Kalvi")
set(CPACK_PACKAGE_CONTACT "Kalvi maintainers <kalvi@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Firmware updater for a model's USB program box and its ESC")
set(CPACK_PACKAGE_DESCRIPTION "Kalvi re-flashes the program box (USB 10C4:EA61) from an Intel HEX \
image and the ESC plugged into it from an update file, with a window (kalvi) and a command line \
(kalvi-cli). Its udev rule lets the user logged in at the seat open the program box.")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_STRIP_FILES ON)

if(WIN32)
  # The Windows editions: a ZIP a user unpacks anywhere (kalvi.exe,
  # kalvi-cli.exe, README, licence), one per word size. The chip maker's
  # SiUSBXp.dll is never shipped: it comes with the box's driver package.
  set(CPACK_GENERATOR "ZIP")
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_SYSTEM_NAME "win64")
  else()
    set(CPACK_SYSTEM_NAME "win32")
  endif()
  set(CPACK_PACKAGE_FILE_NAME "kalvi-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME}")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_STRIP_FILES OFF)  # strip the cross build with its own tools, not the build machine's
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
  if(EXISTS ${PROJECT_SOURCE_DIR}/LICENSE)
    install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)
  endif()
  include(CPack)
  return()
endif()
set(CPACK_GENERATOR "DEB")

set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "electronics")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")

# The shared libraries the binaries use (libusb, Qt, the C++ runtime) are
# read from the binaries by dpkg-shlibdeps (package dpkg-dev). Without it,
# name them by hand.
find_program(KALVI_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(KALVI_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(KALVI_DEB_DEPENDS "libc6, libstdc++6, libusb-1.0-0")
  if(TARGET kalvi OR KALVI_BUILD_GUI)
    string(APPEND KALVI_DEB_DEPENDS ", libqt6widgets6, libqt6gui6, libqt6core6")
  endif()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${KALVI_DEB_DEPENDS}")
endif()
# The rule's uaccess tag is applied by logind.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "systemd | elogind")

include(CPack)
