# What `cmake --install` puts where, and the Debian package that CPack makes of it
# (scripts/package): the command-line tool, the window with its desktop entry and icon, and the
# virtual ECU. The version is the project's.
include(GNUInstallDirs)
install(TARGETS ecuprog RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET ecuprog-gui)
  install(TARGETS ecuprog-gui RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${CMAKE_SOURCE_DIR}/gui/ecuprog-gui.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${CMAKE_SOURCE_DIR}/gui/ecuprog-gui.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/64x64/apps)
endif()
if(TARGET ecusim)
  install(TARGETS ecusim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_PACKAGE_NAME ecuprog)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR ecuprog)
set(CPACK_PACKAGE_CONTACT "ecuprog developers <ecuprog@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "flash programmer for the Январь-5 and Микас-7 engine control units")
set(CPACK_PACKAGE_DESCRIPTION
    "Reads and reprograms the flash and the EEPROM of the Январь-5 and Микас-7 ECUs over a\n K-line adapter: ecuprog (command line), ecuprog-gui (window) and ecusim (a virtual ECU\n on a pseudo-terminal).")
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # the libraries' packages, found by dpkg-shlibdeps
# The window's captions are laid out for a narrow face: without "DejaVu Sans Condensed" the
# wider DejaVu Sans clips them. CPack adds the libraries' packages to this list.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-dejavu-extra")
set(CPACK_STRIP_FILES ON)
include(CPack)
