# The message protocol over the channel, the message catalogue, their tests and the IPC benchmark.
target_sources(VyraIPCObjects PRIVATE
  Private/MessageProtocol.cpp
  Private/Messages.cpp
)

if(BUILD_TESTING)
  # A separate program started by the tests: it creates, opens and holds channels on command.
  add_executable(ProtocolTestPeer Tests/ProtocolTestPeer.cpp)
  target_link_libraries(ProtocolTestPeer PRIVATE VyraIPC ole32)

  # Through the DLL, as a client sees it; the ring's bytes are read and written through the OS directly.
  vyra_gtest(VyraIPCProtocolTests
    SOURCES Tests/WireRingTests.cpp Tests/MessagesTests.cpp Tests/ProtocolTests.cpp Tests/ProtocolProcessTests.cpp
    LIBS VyraIPC ole32
    TIMEOUT 240)
  add_dependencies(VyraIPCProtocolTests ProtocolTestPeer)

  # Against the encoders and the ring path inside the library, with allocation counting.
  vyra_gtest(VyraIPCProtocolInternalTests
    SOURCES Tests/WireTests.cpp Tests/ProtocolInternalTests.cpp Tests/CountingAllocator.cpp
    LIBS VyraIPCObjects)
endif()

# Frames per second between two processes, against a named pipe, and the cost of the primitives.
# Run with: ./vyra bench bench_ipc
add_executable(bench_ipc Bench/BenchIpc.cpp)
target_link_libraries(bench_ipc PRIVATE VyraIPC)
