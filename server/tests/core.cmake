# Tests of the server core: the form parser, settings and storage, and the
# HTTP contract against a real server on 127.0.0.1.

halvest_add_test(test_server_multipart SOURCES test_server_multipart.cpp LIBS halvest_server_core)
halvest_add_test(test_server_api SOURCES test_server_api.cpp test_server_support.cpp TestPostgres.cpp BlankPng.cpp
  LIBS halvest_server_core)
halvest_add_test(test_server_auth SOURCES test_server_auth.cpp test_server_support.cpp TestPostgres.cpp
  LIBS halvest_server_core)
halvest_add_test(test_server_storage SOURCES test_server_storage.cpp TestPostgres.cpp LIBS halvest_server_core)
target_compile_definitions(test_server_storage PRIVATE HALVEST_SERVER_BINARY="$<TARGET_FILE:halvest-server>")
add_dependencies(test_server_storage halvest-server)
halvest_add_test(test_server_e2e SOURCES test_server_e2e.cpp test_server_support.cpp TestPostgres.cpp LIBS halvest_server_core)
halvest_add_test(test_server_connections SOURCES test_server_connections.cpp test_server_support.cpp TestPostgres.cpp ForeignUserFlood.cpp ForeignUserFlood.h
  BlankPng.cpp
  LIBS halvest_server_core)
halvest_add_test(test_server_log SOURCES test_server_log.cpp test_server_support.cpp TestPostgres.cpp LIBS halvest_server_core)
# The journal's side of the log, with a real service whose stderr is what
# JOURNAL_STREAM names.
halvest_add_test(test_server_journal SOURCES test_server_journal.cpp test_server_support.cpp TestPostgres.cpp
  LIBS halvest_server_core)
target_compile_definitions(test_server_journal PRIVATE HALVEST_SERVER_BINARY="$<TARGET_FILE:halvest-server>")
add_dependencies(test_server_journal halvest-server)

# The service as systemd runs it: real processes handed a socket by
# systemd-socket-activate, and stopped with SIGTERM.
halvest_add_test(test_server_service SOURCES test_server_service.cpp test_server_support.cpp TestPostgres.cpp
  LIBS halvest_server_core halvest_app_process)
target_compile_definitions(test_server_service PRIVATE HALVEST_SERVER_BINARY="$<TARGET_FILE:halvest-server>")
add_dependencies(test_server_service halvest-server)

# Two service processes on one PostgreSQL database.
halvest_add_test(test_server_shared SOURCES test_server_shared.cpp test_server_support.cpp TestPostgres.cpp
  LIBS halvest_server_core)
target_compile_definitions(test_server_shared PRIVATE HALVEST_SERVER_BINARY="$<TARGET_FILE:halvest-server>")
add_dependencies(test_server_shared halvest-server)
