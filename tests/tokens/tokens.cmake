# The token layer: vocabularies, masks against per-token replay, generation under masks.
# Tests over the real vocabularies skip themselves until tools/fetch-vocabularies.sh has run.
grammask_test(test_vocab tokens/test_vocab.cpp)
grammask_test(test_masks tokens/test_masks.cpp)
grammask_test(test_apply tokens/test_apply.cpp)
find_package(nlohmann_json 3 QUIET)
if(nlohmann_json_FOUND)
  grammask_test(test_generation tokens/test_generation.cpp)
  target_link_libraries(test_generation PRIVATE nlohmann_json::nlohmann_json)
else()
  add_test(NAME test_generation COMMAND ${CMAKE_COMMAND} -E echo
           "test_generation skipped: needs the package nlohmann-json3-dev")
  set_tests_properties(test_generation PROPERTIES SKIP_REGULAR_EXPRESSION "skipped: needs")
endif()
grammask_test(test_token_threads tokens/test_token_threads.cpp)
grammask_test(test_shadow tokens/test_shadow.cpp)
grammask_test(test_tail_states tokens/test_tail_states.cpp)
target_link_libraries(test_tail_states PRIVATE grammask_sampler)
