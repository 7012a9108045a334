# The in-memory SQL test catalog as the library wyv_sql_testcatalog, for the
# SQL tests, fuzz_sql and the benchmarks; included from each of them, and
# defined by the first.
if(NOT TARGET wyv_sql_testcatalog AND TARGET wyv_sql)
  add_library(wyv_sql_testcatalog STATIC ${CMAKE_CURRENT_LIST_DIR}/testcatalog.cpp)
  target_include_directories(wyv_sql_testcatalog PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(wyv_sql_testcatalog PUBLIC wyv_sql)
endif()
