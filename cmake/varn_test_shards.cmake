# Runs inside CTest, before the tests: lists the cases of one GoogleTest
# executable and registers its CTest tests. A sanitized test executable takes
# longer to start than most of its cases take to run, so cases are not one
# process each: the executable runs as a few shards (GoogleTest's own
# GTEST_TOTAL_SHARDS / GTEST_SHARD_INDEX), each reporting every case it ran,
# and CTest runs the shards in parallel. An executable whose cases must each
# have a process of their own (a private keyring per case) runs one case per
# test instead, but for the suites it names shared: each of those runs as a
# few shards of its own (its cases filtered, then GoogleTest's sharding), so
# that a suite of many short cases does not start the program and its
# application once per case.
#
# Set by the include file varn_tests() generates:
#   VARN_TEST_EXE, VARN_TEST_INCLUDE (that file), VARN_TEST_NAME, VARN_TEST_LAUNCHER (a list, may be empty),
#   VARN_TEST_LIST (the file this writes), VARN_TEST_DIR, VARN_TEST_ENV (a
#   list of k=v), VARN_TEST_MODE ("shards" or "cases"), VARN_TEST_CASES_PER_SHARD,
#   VARN_TEST_MAX_SHARDS, VARN_TEST_COST (may be empty), VARN_TEST_TIMEOUT,
#   VARN_TEST_SHARED_SUITES (a list, may be empty), VARN_TEST_COSTS (a list
#   of name, seconds; may be empty), VARN_TEST_WAITS (true or false).

if(NOT EXISTS "${VARN_TEST_EXE}")
  # Not built (a partial build): say so as a failing test rather than silently
  # running nothing.
  add_test("${VARN_TEST_NAME}_NOT_BUILT" "${VARN_TEST_EXE}")
  return()
endif()

if(NOT EXISTS "${VARN_TEST_LIST}" OR "${VARN_TEST_EXE}" IS_NEWER_THAN "${VARN_TEST_LIST}"
   OR "${VARN_TEST_INCLUDE}" IS_NEWER_THAN "${VARN_TEST_LIST}")
  execute_process(
    COMMAND ${VARN_TEST_LAUNCHER} "${VARN_TEST_EXE}" --gtest_list_tests
    WORKING_DIRECTORY "${VARN_TEST_DIR}"
    OUTPUT_VARIABLE listing
    RESULT_VARIABLE status
    TIMEOUT 120)
  if(NOT status EQUAL 0)
    message(WARNING "${VARN_TEST_EXE} --gtest_list_tests failed (${status}): ${listing}")
    add_test("${VARN_TEST_NAME}_LISTING_FAILED" "${VARN_TEST_EXE}" --gtest_list_tests)
    return()
  endif()

  # The listing: a suite line ("Suite." maybe followed by "  # TypeParam = ..."),
  # then its cases indented by two spaces.
  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(cases "")
  set(suite "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #][^ ]*)\\.")
      set(suite "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^  ([^ #]+)" AND NOT suite STREQUAL "")
      string(FIND "${suite}.${CMAKE_MATCH_1}" "DISABLED_" disabled)
      if(disabled EQUAL -1)
        list(APPEND cases "${suite}.${CMAKE_MATCH_1}")
      endif()
    endif()
  endforeach()
  list(LENGTH cases count)

  # Inside a bracket argument a ";" separates the entries of the property.
  set(env_text "${VARN_TEST_ENV}")
  # A test that computes takes a slot of the `cpu` resource (scripts/test
  # gives CTest as many as it runs tests that compute at once); one of a
  # program that mostly waits takes none.
  set(resource_text " RESOURCE_GROUPS cpu:1")
  if(VARN_TEST_WAITS)
    set(resource_text "")
  endif()
  # name, seconds: a cost of its own for a suite or a case.
  set(named_costs "${VARN_TEST_COSTS}")
  set(script "# Generated from ${VARN_TEST_EXE} --gtest_list_tests: ${count} cases.\n")
  macro(varn_register name)
    # The test's suite and case: "Prefix/Suite.Case/param" or "Suite[i/n]".
    string(REGEX REPLACE "\\[[0-9]+/[0-9]+\\]$" "" base "${name}")
    string(REGEX REPLACE "^[^.]*/" "" base "${base}")
    string(REGEX REPLACE "/.*$" "" base "${base}")
    string(REGEX REPLACE "\\..*$" "" suite_of "${base}")
    set(cost "${VARN_TEST_COST}")
    list(LENGTH named_costs named_count)
    set(at 0)
    while(at LESS named_count)
      list(GET named_costs ${at} named)
      math(EXPR next "${at} + 1")
      if(named STREQUAL suite_of OR named STREQUAL base)
        list(GET named_costs ${next} cost)
      endif()
      math(EXPR at "${at} + 2")
    endwhile()
    set(cost_text "")
    if(NOT cost STREQUAL "")
      set(cost_text " COST ${cost}")
    endif()
    string(APPEND script "add_test([==[${name}]==]")
    foreach(word IN ITEMS ${VARN_TEST_LAUNCHER} "${VARN_TEST_EXE}" ${ARGN})
      string(APPEND script " [==[${word}]==]")
    endforeach()
    string(APPEND script ")\nset_tests_properties([==[${name}]==] PROPERTIES"
      " WORKING_DIRECTORY [==[${VARN_TEST_DIR}]==]"
      " TIMEOUT ${VARN_TEST_TIMEOUT}${cost_text}${resource_text}"
      " ENVIRONMENT [==[${env_text}${shard_env}]==])\n")
  endmacro()

  # Compared as text: the list of cases is also named "cases", and a quoted
  # word must not be read as that variable.
  # `total` cases as `name`[i/n], each shard running GoogleTest's share of
  # what the remaining arguments select.
  macro(varn_register_shards name total)
    math(EXPR shards "(${total} + ${VARN_TEST_CASES_PER_SHARD} - 1) / ${VARN_TEST_CASES_PER_SHARD}")
    if(shards GREATER VARN_TEST_MAX_SHARDS)
      set(shards ${VARN_TEST_MAX_SHARDS})
    endif()
    math(EXPR last "${shards} - 1")
    foreach(index RANGE ${last})
      math(EXPR number "${index} + 1")
      set(shard_env ";GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${index}")
      varn_register("${name}[${number}/${shards}]" ${ARGN})
    endforeach()
  endmacro()

  if(VARN_TEST_MODE MATCHES "^cases$")
    # A case's suite is its name up to the first ".", past any
    # instantiation's prefix ("Looks/Suite.Case/param").
    set(shared_prefixes "")
    set(shard_env "")
    foreach(case IN LISTS cases)
      string(FIND "${case}" "." dot)
      string(SUBSTRING "${case}" 0 ${dot} prefix)
      string(REGEX REPLACE "^.*/" "" suite "${prefix}")
      # (list(FIND): CTest reads this file without the policies of IN_LIST.)
      list(FIND VARN_TEST_SHARED_SUITES "${suite}" shared)
      if(shared GREATER -1)
        list(FIND shared_prefixes "${prefix}" known)
        if(known EQUAL -1)
          list(APPEND shared_prefixes "${prefix}")
        endif()
        if(NOT DEFINED shared_count_${suite})
          set(shared_count_${suite} 0)
        endif()
        math(EXPR shared_count_${suite} "${shared_count_${suite}} + 1")
      else()
        varn_register("${case}" "--gtest_filter=${case}")
      endif()
    endforeach()
    foreach(suite IN LISTS VARN_TEST_SHARED_SUITES)
      if(NOT DEFINED shared_count_${suite})
        # A suite named that the program does not list fails as a test of
        # its own rather than go unseen.
        string(APPEND script "add_test([==[${VARN_TEST_NAME}_NO_SUITE_${suite}]==] sh -c "
          "[==[echo '${VARN_TEST_NAME} lists no case of the shared suite ${suite}' && exit 1]==])\n")
        continue()
      endif()
      set(filter "")
      foreach(prefix IN LISTS shared_prefixes)
        string(REGEX REPLACE "^.*/" "" of "${prefix}")
        if(of STREQUAL suite)
          list(APPEND filter "${prefix}.*")
        endif()
      endforeach()
      string(REPLACE ";" ":" filter "${filter}")
      varn_register_shards("${suite}" ${shared_count_${suite}} "--gtest_filter=${filter}")
    endforeach()
  elseif(count GREATER 0)
    varn_register_shards("${VARN_TEST_NAME}" ${count})
  endif()
  file(WRITE "${VARN_TEST_LIST}" "${script}")
endif()

include("${VARN_TEST_LIST}")
