# A Debian package of what `cmake --install` puts on a host, for sysops who install software
# with dpkg and apt: `cpack -G DEB` in a build folder makes trevolan_VERSION_ARCH.deb there. The
# programs, their manual pages, the docs and the sample BBS under /usr, and the unit that runs
# trevolan-watch as a service; the libraries the programs link are found by dpkg-shlibdeps, and
# what trevolan-watch loads where it runs (xterm.js) is declared beside them.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME trevolan)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "TREVOLAN developers <root@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "log-off door for bulletin board systems")
# The summary is the first line of the package's description; this is the rest of it.
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
       "The host BBS runs trevolan when a caller logs off: a last lightbar menu of bulletins, "
       "adverts of other boards and screens, which the sysop watches and steers from the local "
       "terminal, a monitor or a browser (trevolan-watch). trevolan-hostfile makes the host files "
       "for hosts that write none, trevolan-preview shows a screen file as the door draws it, and "
       "/usr/share/doc/trevolan/examples holds a sample BBS to start a node from.")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The binaries without their debugging sections, as Debian ships programs.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)
if(TREVOLAN_WATCH_BUILT)
  # The tool serves xterm.js's installed modules and style sheet to the browser.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "node-xterm, libjs-xterm")
endif()
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "telnet")
include(CPack)
