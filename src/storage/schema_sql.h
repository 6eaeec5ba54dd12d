// Table definitions that more than one step creates: the schema, the migrations and the
// report store's own check.
#pragma once

#include <string_view>

#include "common/error.h"

namespace veltrane::storage {

class DB;

namespace schema {

inline constexpr const char* kCreateBiddingDocIndex = R"(CREATE TABLE IF NOT EXISTS bidding_doc_index (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL,
  bidding_doc_ids TEXT NOT NULL,
  index_data TEXT NOT NULL,
  ngram_size INTEGER NOT NULL DEFAULT 3,
  total_ngrams INTEGER NOT NULL DEFAULT 0,
  total_chars INTEGER NOT NULL DEFAULT 0,
  created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
  updated_at DATETIME DEFAULT CURRENT_TIMESTAMP,
  FOREIGN KEY (project_id) REFERENCES projects(id) ON DELETE CASCADE
))";

inline constexpr const char* kCreateReports = R"(CREATE TABLE IF NOT EXISTS reports (
  key TEXT PRIMARY KEY,
  file_path TEXT NOT NULL,
  task_id TEXT,
  project_id TEXT,
  format TEXT,
  created_at DATETIME DEFAULT CURRENT_TIMESTAMP
))";

}  // namespace schema

// Whether an index of that name exists.
common::Result<bool> IndexExists(DB& db, std::string_view name);

}  // namespace veltrane::storage
