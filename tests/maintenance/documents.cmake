# The key, document and state tests use the document factory and the platform fakes.
target_link_libraries(maintenance_tests PRIVATE velko_test_documents velko_platform)
