# The notification-area icon of developer mode: WinSystemTray and its resources (icon 123, menu 211,
# tooltip 201). The resources go into each program that shows the icon: an object holding only
# resources would not be taken from a static library.
enable_language(RC)
set(VYRA_TRAY_RESOURCES "${CMAKE_CURRENT_SOURCE_DIR}/Private/Resources/VyraUserHelperTray.rc")
set_source_files_properties("${VYRA_TRAY_RESOURCES}" PROPERTIES
  OBJECT_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/Private/Resources/VyraUserHelper.ico")

target_sources(VyraUserHelperCore PRIVATE Private/Application/Windows/WinSystemTray.cpp)
target_link_libraries(VyraUserHelperCore PUBLIC user32 shell32)
target_sources(VyraUserHelper PRIVATE "${VYRA_TRAY_RESOURCES}")

if(BUILD_TESTING)
  target_sources(UserHelperSeamed PRIVATE "${VYRA_TRAY_RESOURCES}")

  # A developer-mode Singleton's link as the command-line processor builds it: the forwarding
  # channel, the main-service router and postman, and on a "dev" line the router's developer mode
  # with the tray icon whose Exit switches it off.
  add_executable(DevModeTrayHost WIN32 Tests/DevModeTrayHost.cpp "${VYRA_TRAY_RESOURCES}")
  target_link_libraries(DevModeTrayHost PRIVATE VyraUserHelperCore VyraIPCDelayed)
  target_link_options(DevModeTrayHost PRIVATE -municode)

  # On the display: the tray in this process, and the real programs against the reference main
  # service, clicked with xdotool and checked on screenshots. The display has a Wine prefix of its
  # own: its channels, mutexes and registry keys meet no other test's, so no lock beyond the display's.
  vyra_gtest(SystemTrayTests SOURCES Tests/SystemTrayTests.cpp "${VYRA_TRAY_RESOURCES}"
             LIBS VyraUserHelperCore VyraIPC ole32 TIMEOUT 600 DISPLAY)
  target_include_directories(SystemTrayTests PRIVATE "${PROJECT_SOURCE_DIR}/Source/Reference/MainService/Tests")
  target_compile_definitions(SystemTrayTests PRIVATE
    VYRA_TRAY_OUTPUT_DIR="${CMAKE_CURRENT_BINARY_DIR}/SystemTrayTests-output")
  add_dependencies(SystemTrayTests VyraUserHelper DevModeTrayHost VyraMainService VyraHost CtrlCSender VyraKV4)
endif()
