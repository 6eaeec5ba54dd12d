// Importing a bidders' archive: the processor unpacks and reads it on the caller's thread, each
// document is stored with its bidder, and the preview or the re-reading is queued.
#include <cstdio>

#include <fmt/format.h>

#include "common/file_util.h"
#include "parser/archive/archive_processor.h"
#include "service/background_jobs.h"
#include "service/import/document_service_internal.h"

namespace veltrane::service {

namespace internal {

std::shared_ptr<const void> OwnExtractionFolder(std::shared_ptr<BackgroundJobs> jobs, common::Env& env,
                                                std::string folder) {
  return std::shared_ptr<const std::string>(new std::string(std::move(folder)), [jobs, &env](const std::string* dir) {
    // On a job that the program drains before it exits, so the removal is not cut off.
    jobs->Run([&env, dir = std::string(*dir)] {
      if (auto s = env.RemoveAll(dir); !s)
        std::fputs(fmt::format("清理临时目录失败: {}\n", s.error().message()).c_str(), stderr);
    });
    delete dir;
  });
}

}  // namespace internal

common::Result<ImportArchiveResult> DocumentService::ImportArchive(const ImportArchiveRequest& req) {
  internal::StatePtr state = impl_;
  const common::Stopwatch start;
  auto L = internal::ServiceLog(*state, req.ProjectID, "DOCUMENT");
  if (state->closing) {
    L->WarnWithFields("程序正在关闭，拒绝导入", {{"archivePath", req.ArchivePath}});
    return common::Fail(fmt::format("程序正在关闭，未导入: {}", req.ArchivePath), common::ErrorCode::kNotRunning);
  }
  // Nothing is unpacked for a project that is not there.
  if (auto there = state->docStore->ProjectExists(req.ProjectID); there && !*there) {
    L->WarnWithFields("项目不存在，拒绝导入压缩包", {{"projectID", req.ProjectID}, {"archivePath", req.ArchivePath}});
    return common::Fail(fmt::format("项目不存在: {}", req.ProjectID), common::ErrorCode::kNotFound);
  }
  L->InfoWithFields("导入压缩包开始",
                    {{"projectID", req.ProjectID}, {"archivePath", req.ArchivePath}, {"docType", document::DocTypeText(req.DocType)}});

  parser::ArchiveProcessor processor = parser::NewArchiveProcessor(state->env->ScratchRoot(), parser::ParseOptions{true, true, 0, 0, nullptr}, *state->clock);
  // The processor calls the hook only for files its detector named "doc" or "xls", and those
  // kinds come from the extension.
  processor.SetLegacyNormalizer([&state, &req](const std::string& path) {
    return internal::normalizeLegacyFile(*state, path, state->detector->detectByExtension(path), req.ProjectID,
                                         nullptr);
  });
  auto processed = processor.Process(req.ArchivePath);
  if (!processed) {
    L->ErrorWithFields("处理压缩包失败", {{"archivePath", req.ArchivePath},
                                          {"error", processed.error()},
                                          {"duration_ms", internal::MsSince(start)}});
    return common::FailWrap("处理压缩包失败", processed.error());
  }
  L->InfoWithFields("压缩包解析完成", {{"totalFiles", processed->TotalFiles},
                                       {"errorCount", processed->ErrorCount},
                                       {"bidderCount", static_cast<std::int64_t>(processed->Bidders.size())},
                                       {"duration_ms", internal::MsSince(start)}});

  // Every task accepted below holds a copy; the folder goes when the last of them has ended,
  // or right after this loop when none was accepted. The processor already removed it when
  // no document resulted.
  std::shared_ptr<const void> folder;
  if (!processed->Bidders.empty()) folder = internal::OwnExtractionFolder(state->jobs, *state->env, processed->Bidders.front().SourcePath);

  ImportArchiveResult result;
  result.TotalFiles = processed->TotalFiles;
  result.ErrorCount = processed->ErrorCount;
  const auto engine = state->imageEngine();
  for (const auto& bidder : processed->Bidders) {
    L->InfoWithFields("处理投标人", {{"bidderID", bidder.ID},
                                     {"bidderName", bidder.Name},
                                     {"docCount", static_cast<std::int64_t>(bidder.Documents.size())}});
    document::Bidder record = document::NewBidder(bidder.ID, bidder.Name);
    record.SourcePath = bidder.SourcePath;
    for (const auto& doc : bidder.Documents) {
      doc->Type = req.DocType;
      doc->ID = internal::generateDocID();
      doc->BidderID = bidder.ID;
      L->InfoWithFields("保存压缩包文档", {{"docID", doc->ID},
                                           {"docName", doc->Name},
                                           {"bidderName", bidder.Name},
                                           {"format", doc->Format},
                                           {"status", document::ParseStatusText(doc->Status)},
                                           {"wordCount", doc->Metadata.WordCount},
                                           {"pageCount", doc->Metadata.PageCount}});
      // A document the reader finished is done once its preview step has run: until then it
      // is stored unfinished, so that a process cut off before that step leaves it for the
      // next start's recovery instead of "done" without a preview.
      const bool read = doc->Status == document::kParseStatusDone;
      if (read) {
        doc->ErrorMsg = internal::readingNote(*state, req.ProjectID, *doc);
        doc->Status = document::kParseStatusParsing;
        doc->ParsePhase = "converting_html";
      }
      // Listed with its reason and given no task: a caller names it with its bidder.
      const auto notStored = [&](const common::Error& failure) {
        doc->Status = document::kParseStatusError;
        doc->ErrorMsg = failure.message();
        doc->ParsePhase.clear();
        ++result.ErrorCount;
        result.NotStored.push_back(doc->ID);
        result.Documents.push_back(*doc);
      };
      state->parses.Claim(doc->ID);
      if (auto s = state->docStore->Save(*doc, req.ProjectID); !s) {
        L->ErrorWithFields("保存压缩包文档失败", {{"docID", doc->ID}, {"docName", doc->Name}, {"error", s.error()}});
        notStored(common::Error::Wrap("保存失败", s.error()));
        continue;
      }
      if (read) {
        if (auto stored = internal::persistImages(*state, req.ProjectID, *doc); !stored) {
          notStored(common::Error::Wrap("保存图片文件失败", stored.error()));
          if (auto s = state->docStore->Update(*doc); !s)
            internal::recordFailure(*state, req.ProjectID, doc->ID, doc->ErrorMsg);
          (void)state->docStore->UpdateParsePhase(doc->ID, "");
          record.Documents.push_back(std::make_shared<document::Document>(*doc));
          continue;
        }
      }
      auto saved = std::make_shared<document::Document>(*doc);
      common::Result<std::string> submitted = common::Fail("");
      bool queued = true;
      if (read) {
        if (engine && !doc->Images.empty()) {
          if (auto s = engine->AddImages(doc->ID, doc->Images); !s)
            L->WarnWithFields("构建图片哈希索引失败", {{"docID", doc->ID},
                                                       {"imageCount", static_cast<std::int64_t>(doc->Images.size())},
                                                       {"error", s.error()}});
        }
        submitted = internal::submitParseTask(
            state, req.ProjectID, doc,
            [state, projectID = req.ProjectID](document::Document& d) {
              return internal::postProcessDocument(state, d, projectID);
            },
            folder);
      } else if (doc->Status == document::kParseStatusError) {
        queued = false;
      } else {
        submitted = internal::submitParseTask(
            state, req.ProjectID, doc,
            [state, projectID = req.ProjectID](document::Document& d) {
              return internal::parseDocumentWithProgress(state, d, projectID, nullptr);
            },
            folder);
      }
      if (queued && submitted) {
        ++result.SuccessCount;
      } else if (queued) {
        // A refused task would leave the document unfinished for good; it fails as a single
        // file's import does.
        doc->Status = document::kParseStatusError;
        doc->ErrorMsg = fmt::format("提交解析任务失败: {}", submitted.error().message());
        doc->ParsePhase.clear();
        (void)state->docStore->Update(*doc);
        L->ErrorWithFields("提交解析任务失败", {{"docID", doc->ID}, {"error", submitted.error()}});
        ++result.ErrorCount;
        *saved = *doc;
      }
      record.Documents.push_back(saved);
      result.Documents.push_back(*saved);
    }
    if (!record.Documents.empty()) result.Bidders.push_back(std::move(record));
  }
  return result;
}

}  // namespace veltrane::service
