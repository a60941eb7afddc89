# CTest fxeditor_render.Scenes: the tool writes every scene of the panel, and they are the
# pictures the panel's tests hold against their references; the strip inside DaxVoxcellEditor at
# the unit's defaults is the panel's picture of those defaults, mono and stereo. cmake
# -DTOOL=<tool> -DOUT=<dir> -DREFERENCES=<dir> -P this.
file(REMOVE_RECURSE ${OUT})
execute_process(COMMAND ${TOOL} ${OUT} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "fxeditor_render failed (${rc})")
endif()
foreach(scene mono_defaults stereo_defaults mono_edited stereo_edited mono_browser mono_inline_field)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT}/fx_strip_${scene}.png ${REFERENCES}/fx_strip_${scene}.png
                  RESULT_VARIABLE same)
  if(NOT same EQUAL 0)
    message(FATAL_ERROR "fx_strip_${scene}.png differs from the reference")
  endif()
endforeach()
foreach(form mono stereo)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT}/fx_voxcell_${form}.png ${REFERENCES}/fx_strip_${form}_defaults.png
                  RESULT_VARIABLE same)
  if(NOT same EQUAL 0)
    message(FATAL_ERROR "fx_voxcell_${form}.png differs from the panel's reference fx_strip_${form}_defaults.png")
  endif()
endforeach()
# The reverb editors' panels at their defaults, against the reverb editors' references.
if(DEFINED REVERB_REFERENCES)
  foreach(variant room plate hall)
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT}/fx_reverb_${variant}.png ${REVERB_REFERENCES}/${variant}_default.png
                    RESULT_VARIABLE same)
    if(NOT same EQUAL 0)
      message(FATAL_ERROR "fx_reverb_${variant}.png differs from the reference")
    endif()
  endforeach()
endif()
