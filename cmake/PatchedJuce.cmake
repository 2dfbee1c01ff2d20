# Builds JUCE from a patched copy of Debian's modules instead of the installed folder.
#
# Debian's JUCEConfig.cmake creates every module target pointing at its own module folder. At
# configure time we copy that folder into the build tree, apply every patch in patches/ (failing
# loudly if one no longer applies), and point every module target's sources and include paths at
# the copy. Nothing is vendored: the copy is rebuilt from the installed JUCE whenever the patches
# or the installed JUCE change.

set(_juce_original_modules "${JUCE_MODULES_DIR}")
set(_juce_patched_root "${CMAKE_BINARY_DIR}/juce-patched")
set(_juce_patched_modules "${_juce_patched_root}/modules")

file(GLOB _juce_patches "${CMAKE_SOURCE_DIR}/patches/*.patch")
list(SORT _juce_patches)

# Re-copy when a patch changes, or any installed file a patch touches (a Debian update of JUCE):
# the stamp holds the hash of every patch and of the original of every file named in one.
set(_juce_stamp_text "${JUCE_VERSION};${_juce_original_modules}")
set(_juce_patched_files "")
foreach(_patch IN LISTS _juce_patches)
    file(SHA256 "${_patch}" _hash)
    get_filename_component(_name "${_patch}" NAME)
    string(APPEND _juce_stamp_text ";${_name}=${_hash}")

    file(STRINGS "${_patch}" _targets REGEX "^\\+\\+\\+ b/")
    foreach(_target IN LISTS _targets)
        string(REGEX REPLACE "^\\+\\+\\+ b/([^\t\r]*).*$" "\\1" _file "${_target}")
        list(APPEND _juce_patched_files "${_file}")
    endforeach()
endforeach()

list(REMOVE_DUPLICATES _juce_patched_files)
list(SORT _juce_patched_files)
foreach(_file IN LISTS _juce_patched_files)
    if(NOT EXISTS "${_juce_original_modules}/${_file}")
        message(FATAL_ERROR "A JUCE patch changes ${_file}, which ${_juce_original_modules} does not have")
    endif()
    file(SHA256 "${_juce_original_modules}/${_file}" _hash)
    string(APPEND _juce_stamp_text ";${_file}=${_hash}")
endforeach()

set(_juce_stamp_file "${_juce_patched_root}/stamp")
set(_juce_current_stamp "")
if(EXISTS "${_juce_stamp_file}")
    file(READ "${_juce_stamp_file}" _juce_current_stamp)
endif()

if(NOT _juce_current_stamp STREQUAL _juce_stamp_text OR NOT EXISTS "${_juce_patched_modules}")
    message(STATUS "Copying JUCE modules from ${_juce_original_modules} and applying patches/")
    file(REMOVE_RECURSE "${_juce_patched_root}")
    file(MAKE_DIRECTORY "${_juce_patched_root}")
    file(COPY "${_juce_original_modules}/" DESTINATION "${_juce_patched_modules}")

    find_program(_patch_program patch REQUIRED)
    foreach(_patch IN LISTS _juce_patches)
        execute_process(
            COMMAND "${_patch_program}" -p1 --forward --batch --fuzz=0 -i "${_patch}"
            WORKING_DIRECTORY "${_juce_patched_modules}"
            RESULT_VARIABLE _result
            OUTPUT_VARIABLE _output
            ERROR_VARIABLE _output)
        if(NOT _result EQUAL 0)
            file(REMOVE_RECURSE "${_juce_patched_root}")
            message(FATAL_ERROR "The JUCE patch ${_patch} no longer applies to ${_juce_original_modules}:\n${_output}")
        endif()
        message(STATUS "Applied ${_patch}")
    endforeach()

    file(WRITE "${_juce_stamp_file}" "${_juce_stamp_text}")
endif()

# Point every JUCE target (the modules, the plug-in wrappers, the SDK header targets) at the copy.
get_property(_juce_targets DIRECTORY "${CMAKE_SOURCE_DIR}" PROPERTY BUILDSYSTEM_TARGETS)
foreach(_target IN LISTS _juce_targets)
    get_target_property(_type ${_target} TYPE)
    if(NOT _type STREQUAL "INTERFACE_LIBRARY")
        continue()
    endif()
    foreach(_property INTERFACE_SOURCES INTERFACE_INCLUDE_DIRECTORIES INTERFACE_JUCE_MODULE_PATH
                      INTERFACE_JUCE_MODULE_SOURCES INTERFACE_JUCE_MODULE_HEADERS)
        get_target_property(_value ${_target} ${_property})
        if(_value)
            string(REPLACE "${_juce_original_modules}" "${_juce_patched_modules}" _value "${_value}")
            set_target_properties(${_target} PROPERTIES ${_property} "${_value}")
        endif()
    endforeach()
endforeach()

set(JUCE_MODULES_DIR "${_juce_patched_modules}" CACHE INTERNAL "The path to JUCE modules" FORCE)
