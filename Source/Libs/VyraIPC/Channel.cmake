# The shared-memory channel with its Win32 layer, and the permission sets that secure its objects.
target_sources(VyraIPCObjects PRIVATE
  Private/SharedMemoryChannel.cpp
  Private/Windows/WindowsSharedMemoryPolicy.cpp
  Private/IPCPermissions.cpp
  Private/Windows/WindowsSecurityAttributes.cpp
)

if(BUILD_TESTING)
  # The second process of the multi-process tests.
  add_executable(ChannelTestPeer Tests/ChannelTestPeer.cpp)
  target_link_libraries(ChannelTestPeer PRIVATE VyraIPCObjects)

  # Ring arithmetic, header layout, names, errors and log lines, in one process.
  vyra_gtest(VyraIPCChannelTests SOURCES Tests/ChannelRingTests.cpp Tests/CountingAllocator.cpp
             LIBS VyraIPCObjects ole32)
  # Creator exit, abandoned lock and contention with real second processes.
  vyra_gtest(VyraIPCChannelProcessTests SOURCES Tests/ChannelProcessTests.cpp LIBS VyraIPCObjects ole32)
  add_dependencies(VyraIPCChannelProcessTests ChannelTestPeer)

  # Access lists read back from created objects, and a refused opener in a second process.
  vyra_gtest(VyraIPCPermissionsTests SOURCES Tests/PermissionsTests.cpp LIBS VyraIPCObjects ole32)
  add_dependencies(VyraIPCPermissionsTests ChannelTestPeer)
  # The exported permission set and SID helper, through the DLL.
  vyra_gtest(VyraIPCPermissionsApiTests SOURCES Tests/PermissionsApiTests.cpp LIBS VyraIPC ole32)
endif()
