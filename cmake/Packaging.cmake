# A Debian package of whatever `cmake --install` installs: kalvi-cli, the
# window when it is built, the udev rule, the .desktop file, the AppStream
# metadata, the icons, the manual pages, the copyright file and the
# changelog.
#   scripts/package        (the same as the two lines below, after set-up)
#   cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DKALVI_BUILD_TESTS=OFF
#   cmake --build build/release && (cd build/release && cpack -G DEB)
# Include from the top-level CMakeLists.txt after project() and
# GNUInstallDirs.

# Installs SOURCE compressed as DESTINATION/NAME.gz. Debian's documentation
# and manual pages are compressed; -n keeps the file's name and time out of
# the header, so that the same source makes the same package.
function(kalvi_install_gzipped SOURCE DESTINATION NAME)
  find_program(KALVI_GZIP gzip)
  if(NOT KALVI_GZIP)
    message(STATUS "gzip not found: ${NAME} is installed uncompressed")
    install(FILES ${SOURCE} DESTINATION ${DESTINATION} RENAME ${NAME})
    return()
  endif()
  # Compressed when configuring, which an edit of SOURCE brings about again.
  set(out ${CMAKE_CURRENT_BINARY_DIR}/gzipped/${DESTINATION}/${NAME}.gz)
  get_filename_component(dir ${out} DIRECTORY)
  file(MAKE_DIRECTORY ${dir})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${SOURCE})
  execute_process(COMMAND ${KALVI_GZIP} -9n -c INPUT_FILE ${SOURCE} OUTPUT_FILE ${out} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${SOURCE}: ${failed}")
  endif()
  install(FILES ${out} DESTINATION ${DESTINATION})
endfunction()

set(CPACK_PACKAGE_NAME "kalvi")
set(CPACK_PACKAGE_VENDOR "Kalvi")
# No address reaches the developers yet. The reserved top-level domain
# .invalid says so, where @localhost would deliver to a local user of the
# machine the package is installed on. Whoever builds a package for others
# puts their own address here.
set(KALVI_PACKAGE_CONTACT "The Kalvi developers <kalvi@kalvi.invalid>" CACHE STRING
    "Maintainer of the Debian package: Name <address>")
set(CPACK_PACKAGE_CONTACT "${KALVI_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Firmware updater for a model's USB program box and its ESC")
# Lines of at most 80 characters, as dpkg shows them.
set(CPACK_PACKAGE_DESCRIPTION "Kalvi re-flashes the program box (USB 10C4:EA61) from an Intel HEX
image and the ESC plugged into it from an update file, with a window (kalvi)
and a command line (kalvi-cli). Its udev rule lets the user logged in at the
seat open the program box.")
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
  # Hardened as the Linux build is, as far as MinGW-w64 goes: checked
  # buffer functions and a stack protector (both from its libssp, linked
  # statically), and a program the loader may place anywhere (ASLR, with
  # the whole 64-bit address space on 64-bit) on pages that cannot run
  # data (DEP).
  if(NOT KALVI_SANITIZE)
    add_compile_definitions($<$<CONFIG:Release>:_FORTIFY_SOURCE=2>)
    add_compile_options($<$<CONFIG:Release>:-fstack-protector-strong>)
    # Said to the linker too, which then brings in libssp.
    add_link_options($<$<CONFIG:Release>:-fstack-protector-strong> LINKER:--dynamicbase,--nxcompat)
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
      add_link_options(LINKER:--high-entropy-va)
    endif()
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
  if(EXISTS ${PROJECT_SOURCE_DIR}/LICENSE)
    install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)
  endif()
  include(CPack)
  return()
endif()
set(CPACK_GENERATOR "DEB")

# The Release build, the one that is packed, is hardened as Debian hardens
# its own packages: checked buffer functions, a stack protector, and a
# relocation table that is resolved at start and then made read-only.
# Sanitizer builds are left alone: the checked functions would hide what
# the sanitizers are there to find.
if(NOT KALVI_SANITIZE)
  add_compile_definitions($<$<CONFIG:Release>:_FORTIFY_SOURCE=2>)
  add_compile_options($<$<CONFIG:Release>:-fstack-protector-strong>)
  add_link_options($<$<CONFIG:Release>:LINKER:-z,relro,-z,now>)
endif()

set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "electronics")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")

# The About box and its menu item are in Chinese, and so is all of Kalvi for
# a user whose language is: a font with those characters, the small one
# first (5 MB against Noto CJK's 91 MB).
set(KALVI_DEB_DEPENDS "fonts-wqy-microhei | fonts-noto-cjk | fonts-wqy-zenhei")
# The shared libraries the binaries use (libusb, Qt, Nettle, the C++ runtime) are
# read from the binaries by dpkg-shlibdeps (package dpkg-dev) and added to
# these. Without it, name them by hand.
find_program(KALVI_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(KALVI_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  string(APPEND KALVI_DEB_DEPENDS ", libc6, libstdc++6, libusb-1.0-0, libnettle8")
  if(TARGET kalvi OR KALVI_BUILD_GUI)
    string(APPEND KALVI_DEB_DEPENDS ", libqt6widgets6, libqt6gui6, libqt6core6")
  endif()
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${KALVI_DEB_DEPENDS}")
# The rule's uaccess tag is applied by logind; Qt's own translations give
# the buttons of its dialogs in the user's language.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "systemd | elogind, qt6-translations-l10n")

# The version number has no Debian revision: a native package, whose
# changelog is changelog.gz. The copyright file is machine-readable.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
kalvi_install_gzipped(${PROJECT_SOURCE_DIR}/packaging/changelog ${CMAKE_INSTALL_DOCDIR} changelog)

include(CPack)
