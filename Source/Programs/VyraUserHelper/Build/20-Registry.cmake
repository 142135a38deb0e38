# Registry unit of the user helper: the key model (FWinRegistryKey and friends over IWinRegistryApi)
# and the registration of the link scheme and of the helper's location.
add_library(VyraUserHelperRegistry STATIC
  Private/Application/WinRegistry.cpp
  Private/Application/URIHandlerRegistration.cpp
)
target_include_directories(VyraUserHelperRegistry PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/Private")
target_link_libraries(VyraUserHelperRegistry PUBLIC advapi32)

if(BUILD_TESTING)
  vyra_gtest(RegistryTests
    SOURCES Tests/RegistryKeyTests.cpp Tests/RegistryTestSupport.cpp
    LIBS VyraUserHelperRegistry ole32)
  # These write the scheme's real keys (HKLM, HKCU, every profile under HKEY_USERS): any other test that
  # starts the user helper takes the same lock, or the two would change the keys under each other.
  vyra_gtest(URIHandlerRegistrationTests
    SOURCES Tests/URIHandlerRegistrationTests.cpp Tests/RegistryTestSupport.cpp
    LIBS VyraUserHelperRegistry ole32)
  set_tests_properties(URIHandlerRegistrationTests PROPERTIES RESOURCE_LOCK VyraUriSchemeKeys)
endif()
