# Nothing lost, nothing sent twice: the engine against a real halvest-server
# through a fault-injecting proxy, in this process and in child processes
# that are killed mid-run. The scenario is shared with bench/zero_loss_bench.
add_library(halvest_zero_loss STATIC support/FaultProxy.cpp support/ServerProcess.cpp support/ZeroLoss.cpp)
target_link_libraries(halvest_zero_loss PUBLIC halvest_test_support halvest_app_process halvest_platform Qt6::Network)

add_executable(engine_child support/engine_child.cpp)
target_link_libraries(engine_child PRIVATE halvest_test_support halvest_platform)

halvest_add_test(test_zero_loss SOURCES test_zero_loss.cpp LIBS halvest_zero_loss)
add_dependencies(test_zero_loss halvest-server engine_child)
target_compile_definitions(test_zero_loss PRIVATE HALVEST_SERVER="$<TARGET_FILE:halvest-server>"
                                                  ENGINE_CHILD="$<TARGET_FILE:engine_child>")
