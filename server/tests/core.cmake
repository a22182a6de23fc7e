# Tests of the server core: the form parser, settings and storage, and the
# HTTP contract against a real server on 127.0.0.1.

halvest_add_test(test_server_multipart SOURCES test_server_multipart.cpp LIBS halvest_server_core)
halvest_add_test(test_server_api SOURCES test_server_api.cpp LIBS halvest_server_test_support)
halvest_add_test(test_server_auth SOURCES test_server_auth.cpp LIBS halvest_server_test_support)
# Accounts: each one's archive private, on both databases.
halvest_add_test(test_server_accounts SOURCES test_server_accounts.cpp LIBS halvest_server_test_support)
target_compile_definitions(test_server_accounts PRIVATE HALVEST_SERVER_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/fixtures")
# Taking memories back: deletes, never-keep rules, retention, on both databases.
halvest_add_test(test_server_forget SOURCES test_server_forget.cpp LIBS halvest_server_test_support)
halvest_add_test(test_server_storage SOURCES test_server_storage.cpp LIBS halvest_server_test_support)
target_compile_definitions(test_server_storage PRIVATE HALVEST_SERVER_BINARY="$<TARGET_FILE:halvest-server>")
add_dependencies(test_server_storage halvest-server)
halvest_add_test(test_server_e2e SOURCES test_server_e2e.cpp LIBS halvest_server_test_support)
halvest_add_test(test_server_connections SOURCES test_server_connections.cpp LIBS halvest_server_test_support)
halvest_add_test(test_server_log SOURCES test_server_log.cpp LIBS halvest_server_test_support)
# The journal's side of the log, with a real service whose stderr is what
# JOURNAL_STREAM names.
halvest_add_test(test_server_journal SOURCES test_server_journal.cpp LIBS halvest_server_test_support)
target_compile_definitions(test_server_journal PRIVATE HALVEST_SERVER_BINARY="$<TARGET_FILE:halvest-server>")
add_dependencies(test_server_journal halvest-server)

# The service as systemd runs it: real processes handed a socket by
# systemd-socket-activate, and stopped with SIGTERM.
halvest_add_test(test_server_service SOURCES test_server_service.cpp LIBS halvest_server_test_support halvest_app_process)
target_compile_definitions(test_server_service PRIVATE HALVEST_SERVER_BINARY="$<TARGET_FILE:halvest-server>")
add_dependencies(test_server_service halvest-server)

# Two service processes on one PostgreSQL database.
halvest_add_test(test_server_shared SOURCES test_server_shared.cpp LIBS halvest_server_test_support)
target_compile_definitions(test_server_shared PRIVATE HALVEST_SERVER_BINARY="$<TARGET_FILE:halvest-server>")
add_dependencies(test_server_shared halvest-server)

# The service in a process of its own, attacked as another local user would:
# its peak memory and the modes of the files it makes.
halvest_add_test(test_server_attacks SOURCES test_server_attacks.cpp LIBS halvest_server_test_support)
target_compile_definitions(test_server_attacks PRIVATE HALVEST_SERVER_BINARY="$<TARGET_FILE:halvest-server>")
add_dependencies(test_server_attacks halvest-server)

# One account's archive as a file: exported, imported on the other database,
# downloaded from the dashboard, and damaged files refused.
halvest_add_test(test_server_export SOURCES test_server_export.cpp LIBS halvest_server_test_support)
target_compile_definitions(test_server_export PRIVATE HALVEST_SERVER_BINARY="$<TARGET_FILE:halvest-server>")
add_dependencies(test_server_export halvest-server)
