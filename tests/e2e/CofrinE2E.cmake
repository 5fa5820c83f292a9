# End-to-end tests: zarvo-host runs a real script against the real module.
#
#   cofrin_e2e_test(<name> <script>...
#                   [EXPECT_STDOUT <file>]          default: <first script's stem>.out
#                   [EXPECT_EXIT <code>|SIGKILL]    default: 0
#                   [EXPECT_STDERR <text>...]       each text must appear on stderr
#                   [ARGS <host argument>...]       e.g. --without LogError
#                   [ENV <NAME=value>...]           set for the host, e.g. LD_PRELOAD=...
#                   [AFTER <test>])
#
# Scripts and expected-output files are named relative to tests/scripts/
# (absolute paths work too). A script prints with print() from zarvo_host.inc
# (formatting with snprintf); stdout must match the expected file byte for
# byte. Each test runs in its own empty directory under
# <build>/e2e-work/, so vault files land there. AFTER <test> runs this test
# after that one, in the same directory, without emptying it: that is how a
# test looks at what an earlier run left behind, e.g. after host_crash().
#
#   cofrin_e2e_test(host_print host_print.sma)
#   cofrin_e2e_test(crash_writes crash_writes.sma EXPECT_EXIT SIGKILL)
#   cofrin_e2e_test(crash_reopen crash_reopen.sma AFTER crash_writes)

set(COFRIN_E2E_RUNNER ${CMAKE_CURRENT_LIST_DIR}/run-e2e.sh)
set(COFRIN_E2E_SCRIPTS ${PROJECT_SOURCE_DIR}/tests/scripts)

function(cofrin_e2e_test name)
    cmake_parse_arguments(PARSE_ARGV 1 E2E "" "EXPECT_STDOUT;EXPECT_EXIT;AFTER"
                          "EXPECT_STDERR;ARGS;ENV")
    set(scripts "")
    foreach(script ${E2E_UNPARSED_ARGUMENTS})
        get_filename_component(path ${script} ABSOLUTE BASE_DIR ${COFRIN_E2E_SCRIPTS})
        # Scripts in the build tree (compiled .amx files) are made by the build.
        string(FIND "${path}" "${CMAKE_BINARY_DIR}/" in_build)
        if(NOT EXISTS ${path} AND NOT in_build EQUAL 0)
            message(FATAL_ERROR "cofrin_e2e_test(${name}): no script ${path}")
        endif()
        list(APPEND scripts ${path})
    endforeach()
    if(NOT scripts)
        message(FATAL_ERROR "cofrin_e2e_test(${name}): no script given")
    endif()
    if(NOT DEFINED E2E_EXPECT_STDOUT)
        list(GET E2E_UNPARSED_ARGUMENTS 0 first)
        get_filename_component(stem ${first} NAME_WE)
        set(E2E_EXPECT_STDOUT ${stem}.out)
    endif()
    get_filename_component(expected ${E2E_EXPECT_STDOUT} ABSOLUTE BASE_DIR ${COFRIN_E2E_SCRIPTS})
    if(NOT EXISTS ${expected})
        message(FATAL_ERROR "cofrin_e2e_test(${name}): no expected stdout ${expected}")
    endif()
    if(NOT DEFINED E2E_EXPECT_EXIT)
        set(E2E_EXPECT_EXIT 0)
    endif()

    # A chain of AFTER tests shares the directory of its first test.
    set(fresh --fresh)
    set(workdir ${CMAKE_BINARY_DIR}/e2e-work/${name})
    if(DEFINED E2E_AFTER)
        get_property(workdir GLOBAL PROPERTY COFRIN_E2E_WORKDIR_${E2E_AFTER})
        if(NOT workdir)
            message(FATAL_ERROR "cofrin_e2e_test(${name}): AFTER ${E2E_AFTER}, which is not "
                                "an e2e test defined before it")
        endif()
        set(fresh "")
    endif()
    set_property(GLOBAL PROPERTY COFRIN_E2E_WORKDIR_${name} ${workdir})

    set(stderr_args "")
    foreach(text ${E2E_EXPECT_STDERR})
        list(APPEND stderr_args --expect-stderr ${text})
    endforeach()
    set(env_args "")
    foreach(setting ${E2E_ENV})
        list(APPEND env_args --env ${setting})
    endforeach()
    add_test(NAME ${name}
             COMMAND ${COFRIN_E2E_RUNNER} --host $<TARGET_FILE:zarvo-host> --workdir ${workdir}
                     ${fresh} --expect-stdout ${expected} --expect-exit ${E2E_EXPECT_EXIT}
                     ${stderr_args} ${env_args} -- ${E2E_ARGS} ${scripts})
    set_tests_properties(${name} PROPERTIES LABELS e2e)
    if(DEFINED E2E_AFTER)
        set_property(TEST ${E2E_AFTER} APPEND PROPERTY FIXTURES_SETUP e2e_${E2E_AFTER})
        set_property(TEST ${name} APPEND PROPERTY FIXTURES_REQUIRED e2e_${E2E_AFTER})
    endif()
endfunction()
