// Records exchanged with the bound App object, as the back end writes them (lower camel-case keys).
// Lists arrive as arrays; the fields typed `| null` are the few that may arrive as null.

// Settings, storage and logs

export interface SystemConfigDTO {
  storagePath: string;
  maxStorage: number;
  defaultSimilarityThreshold: number;
  defaultMinMatchWords: number;
  ngramSize: number;
  maxConcurrentTasks: number;
  workerPoolSize: number;
  parseTimeoutSeconds: number;
}

export interface StorageStatsDTO {
  totalSize: number;
  totalSizeStr: string;
  fileCount: number;
  projectCount: number;
  availableSize: number;
}

export interface LogEntryDTO {
  timestamp: string;
  level: string;
  category: string;
  message: string;
  fields?: Record<string, unknown>;
}

export interface LogStatsDTO {
  totalCount: number;
  levelCounts: Record<string, number>;
  categoryList: string[];
}

// Projects and desktop services

export interface ProjectConfigDTO {
  textCheckEnabled: boolean;
  imageCheckEnabled: boolean;
  similarityThreshold: number;
  ngramSize: number;
}

export interface ProjectDTO {
  id: string;
  name: string;
  description: string;
  config: ProjectConfigDTO;
  createTime: string;
  modifyTime: string;
}

export interface ProjectInfoDTO {
  id: string;
  name: string;
  description: string;
  createTime: string;
  modifyTime: string;
  docCount: number;
}

export interface FileFilter {
  displayName: string;
  pattern: string;
}

export interface OpenFileDialogOptions {
  title: string;
  filters: FileFilter[];
  allowMultiple: boolean;
}

export interface SelectDirectoryDialogOptions {
  title: string;
}

// Documents and import progress

export interface DocumentDTO {
  id: string;
  name: string;
  path: string;
  type: string;
  format: string;
  size: number;
  wordCount: number;
  pageCount: number;
  imageCount: number;
  bidderId: string;
  bidderName: string;
  status: string;
  errorMsg?: string;
}

export interface DebugDocumentInfo {
  docId: string;
  docName: string;
  status: string;
  format: string;
  size: number;
  colWordCount: number;
  colPageCount: number;
  colImageCount: number;
  metaWordCount: number;
  metaPageCount: number;
  metaImageCount: number;
  dtoWordCount: number;
  dtoPageCount: number;
  dtoImageCount: number;
  jsonWordCount: number;
  jsonPageCount: number;
  jsonImageCount: number;
  metadataJson: string;
}

export interface ImportProgressEvent {
  docId: string;
  fileName: string;
  progress: number;
  stage: string;
  message: string;
  wordCount: number;
  imageCount: number;
  fileIndex: number;
  totalFiles: number;
}

// Comparison

export interface ComparisonConfigDTO {
  mode: string;
  paragraphThreshold: number;
  wordThreshold: number;
  similarityThreshold: number;
  enableBiddingFilter: boolean;
  enableImageCheck: boolean;
  imageSimilarityThreshold: number;
  imageUseProjectionConfirm: boolean;
  imageProjectionCandidate: number;
  imageProjectionThreshold: number;
  enableMetadataCheck: boolean;
}

export interface ComparisonStatusDTO {
  taskId: string;
  status: string;
  progress: number;
}

export interface FileInfoDTO {
  no: number;
  name: string;
  words: number;
  pages: number;
  images: number;
}

export interface TextMatchDTO {
  matchWords: number;
  leftText: string;
  leftPage: number;
  rightText: string;
  rightPage: number;
  similarity: number;
  leftParagraphIdx: number;
  rightParagraphIdx: number;
  leftParagraphId: string;
  rightParagraphId: string;
  leftPos: number;
  rightPos: number;
  paragraphSimilarity: number;
  filteredByBidding: boolean;
  biddingCoverageRatio: number;
  biddingMatchedNGrams: number;
  biddingTotalNGrams: number;
  biddingMatchedDocNames: string[] | null;
  biddingMatchedText: string;
}

export interface NumericMatchDTO {
  signature: string;
  category: string;
  matchWords: number;
  leftText: string;
  leftPage: number;
  rightText: string;
  rightPage: number;
  leftParagraphIdx: number;
  rightParagraphIdx: number;
  leftParagraphId: string;
  rightParagraphId: string;
  leftPos: number;
  rightPos: number;
  filteredByBidding: boolean;  // the figure stands in a tender document
}

export interface ImageMatchDTO {
  leftPage: number;
  rightPage: number;
  similarity: number;
  hashDistance: number;
  leftFormat: string;
  rightFormat: string;
  leftImageData: string;
  rightImageData: string;
  leftOriginalData: string;
  rightOriginalData: string;
  leftWidth: number;
  leftHeight: number;
  rightWidth: number;
  rightHeight: number;
  filteredByBidding: boolean;  // one of the pictures also matches a tender document's
}

export interface FileComparisonDTO {
  leftFile: FileInfoDTO;
  rightFile: FileInfoDTO;
  leftDocId: string;
  rightDocId: string;
  similarity: number;
  textSimilarity: number;
  imageSimilarity: number;
  metaSimilarity: number;
  sameImages: number;
  // The table's rows carry no matches (always []): the pair's detail brings them.
  textMatches: TextMatchDTO[];
  numericMatches: NumericMatchDTO[];
  imageMatches: ImageMatchDTO[];
  numericMatchCount: number;
  duplicateParagraphCount: number;
  biddingFilteredParagraphBlocks: number;
  originalSimilarity: number;
  biddingFilteredMatchWords: number;
  biddingFilteredBlocks: number;
  biddingFilterEnabled: boolean;
  metadataMatchedCount: number;
  metadataAnomaly: boolean;
}

export interface ComparisonSummaryDTO {
  totalPairs: number;
  highSimilarity: number;
  mediumSimilarity: number;
  lowSimilarity: number;
}

export interface ComparisonResultDTO {
  taskId: string;
  totalPairs: number;
  results: FileComparisonDTO[];
  summary: ComparisonSummaryDTO;
}

export interface GetTextMatchesRequest {
  taskId: string;
  comparisonIndex: number;
  page: number;
  pageSize: number;
}

export interface GetTextMatchesResponse {
  total: number;
  page: number;
  pageSize: number;
  totalPages: number;
  textMatches: TextMatchDTO[];
}

export interface ParagraphDTO {
  id: string;
  index: number;
  content: string;
  pageNo: number;
  startPos: number;
  endPos: number;
}

export interface DocumentParagraphsDTO {
  docId: string;
  docName: string;
  paragraphs: ParagraphDTO[];
  totalChars: number;
}

export interface MetadataMatchDTO {
  attribute: string;
  value1: string;
  value2: string;
  isMatch: boolean;
  similarity: number;
  weight: number;
  note: string;
}

export interface MetadataCheckResultDTO {
  similarity: number;
  matches: MetadataMatchDTO[];
  isAnomaly: boolean;
  matchedAttributes: string[] | null;
}

export interface MetadataCheckConfigDTO {
  enabled: boolean;
  checkItems: Record<string, boolean>;
  weights: Record<string, number>;
  similarityThreshold: number;
}

export interface GetComparisonDetailRequest {
  taskId: string;
  comparisonIndex: number;
  showBiddingFiltered: boolean;
}

export interface GetComparisonDetailResponse {
  leftDoc: DocumentParagraphsDTO;
  rightDoc: DocumentParagraphsDTO;
  matchBlocks: TextMatchDTO[];
  paragraphMatchBlocks: TextMatchDTO[];
  imageMatches: ImageMatchDTO[];
  totalImageMatches: number;
  numericMatches: NumericMatchDTO[];
  totalMatches: number;
  metadataResult: MetadataCheckResultDTO | null;
}

export interface BiddingFilterConfigDTO {
  enableFilter: boolean;
  coverageThreshold: number;
}

export interface BiddingFilterStatsDTO {
  originalSimilarity: number;
  adjustedSimilarity: number;
  similarityReduction: number;
  totalMatchWords: number;
  biddingFilteredMatchWords: number;
  biddingFilteredBlocks: number;
  filterEnabled: boolean;
}

// Reports and property removal

export interface ExportReportRequest {
  taskId: string;
  format: string;
  minSimilarity: number;
  leftDocId: string;
  rightDocId: string;
  includeTextDetails: boolean;
  includeImageDetails: boolean;
  includeMetadataDetails: boolean;
  includeBiddingStats: boolean;
  filterBiddingParagraphs: boolean;
  paragraphThreshold: number;
  wordThreshold: number;
  enableBiddingFilter: boolean;
}

export interface ExportReportResponse {
  success: boolean;
  filePath: string;
  error?: string;
}

// Keys as the report index writes them (field names, not camel case).
export interface ReportInfo {
  Filename: string;
  Format: string;
  Size: number;
  CreatedAt: string;
  Path: string;
}

export interface StripFileMetadataOptionsDTO {
  files: string[];
  outputDir: string;
  overwrite: boolean;
  stripCore: boolean;
  stripApp: boolean;
  stripCustom: boolean;
  stripRsid: boolean;
  stripThumbnail: boolean;
  stripPdfXMP: boolean;
}

export interface StripResultItemDTO {
  filePath: string;
  outputPath: string;
  status: string;
  error: string;
  removedProps: string[] | null;
  beforeSize: number;
  afterSize: number;
}

export interface StripResultDTO {
  total: number;
  success: number;
  skipped: number;
  failed: number;
  items: StripResultItemDTO[];
}

// Image matches and previews

export interface GetImageMatchesRequest {
  taskId: string;
  comparisonIndex: number;
  page: number;
  pageSize: number;
  sortBy: string;
}

export interface GetImageMatchesResponse {
  total: number;
  page: number;
  pageSize: number;
  totalPages: number;
  imageMatches: ImageMatchDTO[];
}

export interface DualDocumentPreviewRequest {
  taskId: string;
  comparisonIndex: number;
  focusMatchIndex?: number;
  focusLeftParaId?: string;
  focusRightParaId?: string;
}

export interface DocumentPreviewData {
  docId: string;
  docName: string;
  docPath: string;
  format: string;
  totalChars: number;
  totalPages: number;
  paragraphs: ParagraphDTO[];
  highlightIds: string[];
  htmlAvailable: boolean;
  htmlFileUrl: string;
  htmlContent: string;
}

export interface MatchPairDTO {
  leftParagraphId: string;
  leftPageNo: number;
  rightParagraphId: string;
  rightPageNo: number;
  similarity: number;
  matchWords: number;
}

export interface DualDocumentPreviewResponse {
  leftDoc: DocumentPreviewData;
  rightDoc: DocumentPreviewData;
  matchPairs: MatchPairDTO[];
  focusMatchIndex: number;
}

export interface DocumentPreviewRequest {
  taskId: string;
  comparisonIndex: number;
  docSide: string;
  focusParagraphId?: string;
}

export interface DocumentPreviewResponse {
  docId: string;
  docName: string;
  docPath: string;
  format: string;
  totalChars: number;
  totalPages: number;
  paragraphs: ParagraphDTO[];
  highlightIds: string[];
  focusIndex: number;
}
