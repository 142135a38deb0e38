# The shared-memory channel with its Win32 layer, and the permission sets that secure its objects.
target_sources(VyraIPCObjects PRIVATE
  Private/SharedMemoryChannel.cpp
  Private/Windows/WindowsSharedMemoryPolicy.cpp
  Private/IPCPermissions.cpp
  Private/Windows/WindowsSecurityAttributes.cpp
)
