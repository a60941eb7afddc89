# CTest jmframework_render.Demo: the tool writes the demo's scenes, and they are the pictures the
# tests hold the panel against. cmake -DTOOL=<tool> -DOUT=<dir> -DREFERENCES=<dir> -P this.
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
execute_process(COMMAND ${TOOL} demo --dir ${OUT} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "jmframework_render demo failed (${rc})")
endif()
foreach(scene rest script layer_b textbox)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT}/demo_${scene}.png ${REFERENCES}/demo_${scene}.png RESULT_VARIABLE same)
  if(NOT same EQUAL 0)
    message(FATAL_ERROR "demo_${scene}.png differs from the reference")
  endif()
endforeach()
