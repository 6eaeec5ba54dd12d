# The records whose contract the build enforces, one ctest case each (the CMake list of tests/app
# and records_contract_test.cmake both read it):
# grown or shrunk | record | file that maps it | what the compiler says at the place that must change
set(records_contract_cases
  "grown|ProjectDTO|src/app/project_methods.cc|structured binding"
  "grown|StripFileMetadataOptionsDTO|src/app/report_methods.cc|structured binding"
  "grown|ExportReportRequest|src/app/report_methods.cc|static assertion failed"
  "grown|DocumentDTO|src/app/document_methods.cc|missing initializer for member"
  "grown|FileComparisonDTO|src/app/result_table.cc|missing initializer for member"
  "grown|TextMatchDTO|src/app/comparison_methods.cc|missing initializer for member"
  "shrunk|StripResultItemDTO|src/app/report_methods.cc|has no non-static data member named")
