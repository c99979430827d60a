# The installed application beyond its targets (desktop entry, icons, manual page, copyright)
# and the Debian package `cpack -G DEB` makes of it.
#
# The programs find everything relative to their own folder: libraries through their RUNPATH,
# the plug-in's resource folder as <bin>/../share/orvanta/vandlet. The layout must keep that.
file(RELATIVE_PATH orvanta_bin_to_data /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_DATADIR})
if(NOT orvanta_bin_to_data STREQUAL "../share")
  message(FATAL_ERROR "Orvanta finds its resources in <program folder>/../share: "
          "CMAKE_INSTALL_BINDIR (${CMAKE_INSTALL_BINDIR}) and CMAKE_INSTALL_DATADIR "
          "(${CMAKE_INSTALL_DATADIR}) must stay siblings under the prefix")
endif()

set(orvanta_packaging ${PROJECT_SOURCE_DIR}/packaging)

install(FILES ${orvanta_packaging}/orvanta.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${orvanta_packaging}/icons/orvanta.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size 16 24 32 48 64 128 256)
  install(FILES ${orvanta_packaging}/icons/${size}x${size}/orvanta.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
# Named after the package, as Debian looks for it.
install(FILES ${orvanta_packaging}/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/orvanta)

# Manual pages are installed compressed (gzip -n: no name or time stamp, so the bytes depend on
# the page alone).
find_program(ORVANTA_GZIP gzip REQUIRED)
install(CODE "
  set(orvanta_man_dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_MANDIR}/man1\")
  file(MAKE_DIRECTORY \"\${orvanta_man_dir}\")
  message(STATUS \"Installing: \${orvanta_man_dir}/orvanta-cli.1.gz\")
  execute_process(COMMAND \"${ORVANTA_GZIP}\" -9 -n -c \"${orvanta_packaging}/orvanta-cli.1\"
                  OUTPUT_FILE \"\${orvanta_man_dir}/orvanta-cli.1.gz\"
                  RESULT_VARIABLE orvanta_gzip_result)
  if(NOT orvanta_gzip_result EQUAL 0)
    message(FATAL_ERROR \"gzip of orvanta-cli.1 failed: \${orvanta_gzip_result}\")
  endif()")

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvanta)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Orvanta")
set(CPACK_PACKAGE_CONTACT "Orvanta developers <orvanta@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop proxy client around a Clash-compatible core")
set(CPACK_PACKAGE_DESCRIPTION
    "Orvanta keeps Clash YAML subscriptions (URL, file, QR-code image), runs them in its own\n"
    "Clash-compatible proxy core, lets the user pick a mode and a node per group, switches\n"
    "the desktop's system proxy, and shows live speeds, node latencies, the running\n"
    "configuration and the core's log. orvanta-cli does the same from a terminal, and\n"
    "clash-core runs the proxy core on its own.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Libraries the programs link: found by dpkg-shlibdeps, our own ones in the package itself.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# (dpkg-shlibdeps runs in the package's root: the folder is relative to it.)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS usr/${ORVANTA_INSTALL_PRIVATE_LIBDIR})
# What is loaded without linking: Qt's window-system plug-ins (xcb, and Wayland where the
# session has it), the fonts that draw the Chinese texts and the emoji of node names. The QML
# modules are added when the package is made (packaging/cpack_project_config.cmake).
set(ORVANTA_PACKAGE_DEPENDS "qt6-qpa-plugins, fonts-wqy-microhei, fonts-noto-color-emoji")
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${ORVANTA_PACKAGE_DEPENDS}")
# gsettings (GNOME) and kwriteconfig5 (KDE) are what proxy-helper changes the desktop proxy
# with; without them the core still runs, the system proxy is just not switched.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libglib2.0-bin, qt6-wayland")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libkf5config-bin")

# Read by cpack when it makes the package: derives the QML modules' packages then.
set(CPACK_PROJECT_CONFIG_FILE ${orvanta_packaging}/cpack_project_config.cmake)
set(CPACK_ORVANTA_QML_SOURCES ${PROJECT_SOURCE_DIR}/app)
set(CPACK_ORVANTA_QML_DIR ${QT6_INSTALL_PREFIX}/${QT6_INSTALL_QML})
set(CPACK_ORVANTA_QML_SCRIPT ${orvanta_packaging}/qml_runtime_packages.py)
set(CPACK_ORVANTA_PYTHON ${Python3_EXECUTABLE})
set(CPACK_ORVANTA_BASE_DEPENDS "${ORVANTA_PACKAGE_DEPENDS}")

include(CPack)
