# The warning flags, for every target of the tree: the module, the host, the
# tool, the tests, the benchmarks and the fuzzers. cofrin_apply_warnings()
# runs once, after every directory was added, so a new target needs nothing
# of its own. Targets of other projects built here (googletest) keep their
# own flags. (The second module of tests/othermodule, built by a command of
# its own, takes COFRIN_WARNING_FLAGS there.)
option(COFRIN_WERROR "Treat compiler warnings as errors" ON)

set(COFRIN_WARNING_FLAGS -Wall -Wextra)
if(COFRIN_WERROR)
    list(APPEND COFRIN_WARNING_FLAGS -Werror)
endif()

# The targets defined in `dir` and the directories below it.
function(_cofrin_targets_below dir out)
    get_property(_targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(_subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(_sub ${_subdirs})
        if(_sub MATCHES "^${PROJECT_SOURCE_DIR}/")
            _cofrin_targets_below(${_sub} _more)
            list(APPEND _targets ${_more})
        endif()
    endforeach()
    set(${out} ${_targets} PARENT_SCOPE)
endfunction()

function(cofrin_apply_warnings)
    _cofrin_targets_below(${PROJECT_SOURCE_DIR} _targets)
    foreach(_target ${_targets})
        get_target_property(_type ${_target} TYPE)
        if(_type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
            target_compile_options(${_target} PRIVATE
                "$<$<COMPILE_LANGUAGE:C,CXX>:${COFRIN_WARNING_FLAGS}>")
        endif()
    endforeach()
endfunction()
