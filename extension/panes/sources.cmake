# The hardware panes' sources and headers, built into every variant of the core's family (the two
# modules and htext_core).
set(HTPANES_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/src/wixrho_life.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/wixrho_units.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/wixrho_channels.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/wixrho_caches.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/externalfx.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/inputpanes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/winkled.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/jemoraaadm.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/wixrho_panes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/jemorazucomponent.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/hwsetup.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/hwcontroller.cpp
    # The input-channel controller and the embedded plug-in panes (the pane's parts).
    ${CMAKE_CURRENT_LIST_DIR}/src/inputchannel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/custompane.cpp)
set(HTPANES_INCLUDE ${CMAKE_CURRENT_LIST_DIR}/include)
