# Tests whose helpers record analytics without the local endpoint beside them post to a closed
# loopback port instead of the build's host: no test reaches beyond the machine, and each failed
# post is refused at once (the publishers' retries and final drain stay bounded as always).
if(BUILD_TESTING)
  foreach(vyra_test_name VyraUserHelperUnitTests UserHelperModeUnitTests UserHelperGameTests
                         VyraUserHelperProcessTests UserHelperLinkTests)
    if(TEST ${vyra_test_name})
      set_property(TEST ${vyra_test_name} APPEND PROPERTY ENVIRONMENT "VYRA_ANALYTICS_HOST=127.0.0.1:1")
    endif()
  endforeach()
endif()
