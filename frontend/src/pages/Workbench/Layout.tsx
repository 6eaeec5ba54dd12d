import { ArrowLeftOutlined, LoadingOutlined, PlayCircleOutlined, SettingOutlined, SwapOutlined, UploadOutlined } from '@ant-design/icons';
import { App, Button, Card, Spin, Tooltip } from 'antd';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useNavigate } from 'react-router-dom';
import * as api from '../../api';
import ConfigDrawer from '../../components/ConfigDrawer';
import DocumentLocateModal from '../../components/DocumentLocateModal';
import MatchView from '../../components/MatchView';
import type { DetailTab } from '../../components/MatchView';
import Name from '../../components/Name';
import ReportExportModal, { useReportGenerate } from '../../components/ReportExportModal';
import { pollComparison, resumeLastComparison, useCheckStore } from '../../stores/checkStore';
import { useCheckConfigStore } from '../../stores/checkConfigStore';
import { stillParsing, useDocumentStore } from '../../stores/documentStore';
import { useProjectStore } from '../../stores/projectStore';
import { errorText, failureText } from '../../utils/errors';
import { logger } from '../../utils/logger';
import { baseName, importOutcome } from '../../utils/importOutcome';
import { countRisks } from '../../utils/risk';
import DocumentSidebar from './DocumentSidebar';
import { useImportNotices } from './ImportNotice';
import NotComparedFiles from './NotComparedFiles';
import { CheckOverlay, ImportOverlay } from './Overlays';
import ResultTable, { RiskPill } from './ResultTable';
import type { ResultRow } from './ResultTable';
import './Workbench.css';

const documentFilter = [{ displayName: '文档文件', pattern: '*.docx;*.doc;*.pdf;*.txt;*.xls;*.xlsx' }];

// How often the document list is asked for again while documents are still being read.
const listFollowMs = 1000;

// Survives leaving and re-entering the workbench, so the same project keeps its selection.
let lastProjectId: string | null = null;

// A document of the selected pair in the lower pane's header strip.
function PairName({ name }: { name?: string }) {
  return (
    <Tooltip title={name ? <Name text={name} /> : undefined}>
      <span className="wb-lower-name">{name ? <Name text={name} /> : '未选择'}</span>
    </Tooltip>
  );
}

export default function Workbench() {
  const navigate = useNavigate();
  const { message } = App.useApp();
  const project = useProjectStore((s) => s.currentProject);
  const documents = useDocumentStore((s) => s.documents);
  const importing = useDocumentStore((s) => s.importing);
  const check = useCheckStore();
  const config = useCheckConfigStore();
  const filterOn = config.enableBiddingFilter;

  const [biddingImporting, setBiddingImporting] = useState(false);
  const [collapsed, setCollapsed] = useState(false);
  const [upperShare, setUpperShare] = useState(50);
  const [dragging, setDragging] = useState(false);
  const [configOpen, setConfigOpen] = useState(false);
  const [activeTab, setActiveTab] = useState<DetailTab>('paragraph');
  const [locate, setLocate] = useState<{ visible: boolean; left?: string; right?: string }>({ visible: false });
  const report = useReportGenerate();
  const importNotices = useImportNotices();
  const showImportNotice = importNotices.show;
  const mainRef = useRef<HTMLDivElement>(null);
  const filterDefaultApplied = useRef(false);

  // The kit's message functions outlive this screen, so a check followed from the project list still reports.
  const notify = useMemo(
    () => ({ success: (t: string) => message.success(t), warning: (t: string) => message.warning(t), error: (t: string) => message.error(t) }),
    [message],
  );

  useEffect(() => {
    if (project) return;
    lastProjectId = null;
    // A project deleted by another window or the command line is named by the project list.
    if (useProjectStore.getState().lostProjectName === null) message.warning('请先选择或创建一个项目');
    navigate('/', { replace: true });
  }, [project, message, navigate]);

  // A call that found the open project deleted leaves the workbench instead of showing its error.
  const leftDeleted = (e: unknown) => useProjectStore.getState().forgetIfGone(e);

  const projectId = project?.id;
  useEffect(() => {
    if (!projectId) return;
    if (projectId !== lastProjectId) {
      useCheckStore.setState({ selectedComparisonIndex: -1, detailData: null, loadedDetailIndex: -1, currentMatchIndex: 0 });
      useCheckConfigStore.getState().setEnableBiddingFilter(false);
      lastProjectId = projectId;
    }
    filterDefaultApplied.current = false;
    // Any other failure is logged by the store and leaves the list as it was.
    useDocumentStore.getState().loadDocuments().catch(leftDeleted);
    // The program may hold a check of this project that the page does not know of.
    resumeLastComparison(notify, () => useProjectStore.getState().currentProject?.id === projectId).catch((e) => {
      if (!leftDeleted(e)) logger.warn('CHECK', 'GetLastComparison_ERROR', '获取上次查重失败', { error: errorText(e) });
    });
    const off = api.onDocumentImportProgress((e) => useDocumentStore.getState().applyProgress(e));
    return off;
  }, [projectId]);

  // The list follows the program while it still reads documents (parses taken up again after a
  // restart, or an import's files queued behind each other), one request at a time.
  const following = documents.some(stillParsing);
  useEffect(() => {
    if (!projectId || !following) return;
    let asking = false;
    const timer = setInterval(() => {
      if (asking) return;
      asking = true;
      useDocumentStore
        .getState()
        .loadDocuments()
        .catch(leftDeleted)
        .finally(() => {
          asking = false;
        });
    }, listFollowMs);
    return () => clearInterval(timer);
  }, [projectId, following]);

  // Once per showing and project, as soon as documents are known.
  useEffect(() => {
    if (!projectId || filterDefaultApplied.current || documents.length === 0) return;
    filterDefaultApplied.current = true;
    useCheckConfigStore.getState().setEnableBiddingFilter(documents.some((d) => d.type === 'bidding'));
  }, [projectId, documents]);

  // The selected pair's detail, fetched once per selection.
  const { selectedComparisonIndex: selected, loadedDetailIndex, currentTaskId: taskId } = check;
  useEffect(() => {
    const store = useCheckStore.getState();
    if (selected < 0) {
      if (store.loadedDetailIndex !== -1 || store.detailData || store.detailLoading) store.clearDetail();
      return;
    }
    if (selected === loadedDetailIndex || !taskId) return;
    store
      .loadDetail(taskId, selected, !useCheckConfigStore.getState().enableBiddingFilter)
      .catch((e) => message.error(failureText('获取比对详情失败', e)));
  }, [selected, loadedDetailIndex, taskId, message]);

  // Divider drag: positions too close to either end are ignored.
  useEffect(() => {
    if (!dragging) return;
    const move = (e: MouseEvent) => {
      const main = mainRef.current;
      if (!main) return;
      const rect = main.getBoundingClientRect();
      const h = e.clientY - rect.top;
      if (h > 120 && h < rect.height - 150) setUpperShare((h / rect.height) * 100);
    };
    const up = () => setDragging(false);
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
    document.body.classList.add('wb-row-resizing');
    return () => {
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', up);
      document.body.classList.remove('wb-row-resizing');
    };
  }, [dragging]);

  const importBids = async () => {
    let paths: string[] | null;
    try {
      paths = await api.openFileDialog('选择要导入的文档', documentFilter, true);
    } catch (e) {
      message.error(failureText('导入文档失败', e));
      return;
    }
    if (!paths || paths.length === 0) return;
    try {
      const rows = await useDocumentStore.getState().loadTenderDocuments(paths);
      const outcome = importOutcome(paths, rows);
      if (outcome.success) message.success(outcome.success);
      if (outcome.info) message.info(outcome.info);
      showImportNotice(outcome);
    } catch (e) {
      if (!leftDeleted(e)) message.error(failureText('导入文档失败', e));
    }
  };

  const importTender = async () => {
    setBiddingImporting(true);
    let chosenTender = '';
    try {
      const paths = await api.openFileDialog('选择招标文件', documentFilter, false);
      if (!paths || paths.length === 0) return;
      chosenTender = baseName(paths[0]);
      const row = await useDocumentStore.getState().loadBiddingDocument(paths[0]);
      // A reading that failed is no success: the notice names it with its reason. A tender
      // document repeating a bid is named too: all of that bid's text would count as tender text.
      const outcome = importOutcome(paths.slice(0, 1), [row]);
      showImportNotice({
        ...outcome,
        repeatedHint: '招标文件与项目中的文档逐字节相同时，其全部内容都会被当作招标文本从每一对的比对中扣除，已保留，请确认。',
      });
      if (outcome.failed.length === 0) message.success('招标文件导入成功');
      useCheckConfigStore.getState().setEnableBiddingFilter(true);
    } catch (e) {
      if (leftDeleted(e)) return;
      message.error(failureText('导入招标文件失败', e));
      // And named with its reason until the user closes the notice.
      if (chosenTender) showImportNotice({ refused: [{ name: chosenTender, reason: errorText(e) }], failed: [], repeated: [] });
    } finally {
      setBiddingImporting(false);
    }
  };

  const startCheck = async () => {
    if (check.isChecking) return;
    if (documents.length < 2) {
      message.warning('请至少上传2个文档进行查重');
      return;
    }
    const c = useCheckConfigStore.getState();
    let id: string;
    try {
      id = await useCheckStore.getState().startComparison({
        mode: 'N:N',
        paragraphThreshold: c.paragraphThreshold,
        wordThreshold: c.wordThreshold,
        similarityThreshold: 0.5,
        enableBiddingFilter: c.enableBiddingFilter,
        enableImageCheck: c.enableImageCheck,
        imageSimilarityThreshold: c.imageSimilarityThreshold,
        imageUseProjectionConfirm: c.imageUseProjectionConfirm,
        imageProjectionCandidate: c.imageProjectionCandidate,
        imageProjectionThreshold: c.imageProjectionThreshold,
        enableMetadataCheck: true,
      });
    } catch (e) {
      if (!leftDeleted(e)) message.error(failureText('启动查重失败', e));
      return;
    }
    message.success('查重任务已启动');
    pollComparison(id, notify);
  };

  const select = useCallback((index: number, tab: DetailTab) => {
    useCheckStore.setState({ selectedComparisonIndex: index, currentMatchIndex: 0 });
    setActiveTab(tab);
  }, []);

  const openReport = (row: ResultRow) =>
    report.open({
      taskId,
      leftDocId: row.leftDocId,
      rightDocId: row.rightDocId,
      leftFileName: row.leftFile?.name,
      rightFileName: row.rightFile?.name,
      generationParams: {
        includeTextDetails: true,
        includeImageDetails: true,
        includeMetadataDetails: true,
        filterBiddingParagraphs: true,
        includeBiddingStats: filterOn,
        enableBiddingFilter: filterOn,
        paragraphThreshold: config.paragraphThreshold,
        wordThreshold: config.wordThreshold,
      },
    });

  if (!project) return null;

  const results = check.comparisonResults;
  const counts = countRisks(results.map((r) => r.similarity));
  const selectedRow = selected >= 0 ? results[selected] : undefined;

  let lower: React.ReactNode;
  if (selected < 0) lower = <div className="wb-lower-hint">请选择比对结果查看详情</div>;
  // Until the selected pair's own detail is here, whatever was loaded before is not shown.
  else if (check.detailLoading || loadedDetailIndex !== selected) lower = <div className="wb-lower-hint"><Spin /> 加载比对详情...</div>;
  else if (!check.detailData) lower = <div className="wb-lower-hint">无法加载比对详情</div>;
  else
    lower = (
      <MatchView
        detail={check.detailData}
        taskId={taskId}
        comparisonIndex={selected}
        currentMatchIndex={check.currentMatchIndex}
        onMatchIndexChange={(i) => useCheckStore.getState().setCurrentMatchIndex(i)}
        activeTab={activeTab}
        onTabChange={setActiveTab}
        onLocate={(focus) => {
          if (!taskId || selected < 0) return;
          setLocate({ visible: true, left: focus.leftParagraphId, right: focus.rightParagraphId });
        }}
      />
    );

  return (
    <div className="workbench">
      <div className="wb-toolbar">
        <div className="wb-toolbar-left">
          <Button icon={<ArrowLeftOutlined />} onClick={() => navigate('/')}>
            返回
          </Button>
          <span className="wb-project-name">
            <Name text={project.name} />
          </span>
        </div>
        <Button size="small" icon={<SettingOutlined />} onClick={() => setConfigOpen(true)}>
          查重配置
        </Button>
        <div className="wb-toolbar-right">
          <Button size="small" icon={biddingImporting ? <LoadingOutlined /> : <UploadOutlined />} disabled={biddingImporting} onClick={importTender}>
            {biddingImporting ? '导入中...' : '导入招标'}
          </Button>
          <Button size="small" icon={importing ? <LoadingOutlined /> : <UploadOutlined />} disabled={importing} onClick={importBids}>
            {importing ? '导入中...' : '导入投标'}
          </Button>
          <Button
            size="small"
            type="primary"
            icon={check.isChecking ? <LoadingOutlined /> : <PlayCircleOutlined />}
            disabled={check.isChecking || documents.length < 2}
            onClick={startCheck}
          >
            {check.isChecking ? '查重中...' : '开始查重'}
          </Button>
        </div>
      </div>
      <div className="wb-main" ref={mainRef}>
        <div className="wb-upper" style={{ height: `${upperShare}%` }}>
          <DocumentSidebar documents={documents} collapsed={collapsed} onCollapse={() => setCollapsed(true)} />
          <Tooltip title="折叠/展开文档列表" placement="right">
            <div className="wb-sidebar-tab" data-testid="sidebar-tab" onClick={() => setCollapsed((c) => !c)}>
              {collapsed ? '›' : '‹'}
            </div>
          </Tooltip>
          <div className="wb-panel">
            {importNotices.panel}
            <Card
              size="small"
              title="比对结果"
              extra={
                (results.length > 0 || check.pairsNotCompared > 0) && (
                  <span className="wb-result-summary">
                    共 {results.length} 对
                    <RiskPill level="high" text={`高 ${counts.high}`} />
                    <RiskPill level="medium" text={`中 ${counts.medium}`} />
                    <RiskPill level="low" text={`低 ${counts.low}`} />
                    {check.pairsNotCompared > 0 && (
                      <span className="wb-not-compared">另有 {check.pairsNotCompared} 对无共同内容，未逐对比对</span>
                    )}
                  </span>
                )
              }
            >
              <NotComparedFiles files={check.notCompared} />
              {results.length === 0 ? (
                <div className="wb-empty-result">暂无比对结果，请先执行查重</div>
              ) : (
                <div data-testid="result-table">
                  <ResultTable
                    results={results}
                    selectedIndex={selected}
                    filterOn={filterOn}
                    hasTask={!!taskId}
                    onSelect={select}
                    onReport={openReport}
                  />
                </div>
              )}
            </Card>
            <ImportOverlay />
            {check.isChecking && <CheckOverlay progress={check.checkProgress} />}
          </div>
        </div>
        <Tooltip title="拖拽调整上下区域比例">
          <div
            className={`wb-divider${dragging ? ' dragging' : ''}`}
            data-testid="wb-divider"
            onMouseDown={(e) => {
              e.preventDefault();
              setDragging(true);
            }}
          >
            <span className="wb-divider-grip" />
          </div>
        </Tooltip>
        <div className="wb-lower">
          <div className="wb-lower-head">
            <span className="muted">左文档</span>
            <PairName name={selectedRow?.leftFile?.name} />
            <SwapOutlined className="muted" />
            <span className="muted">右文档</span>
            <PairName name={selectedRow?.rightFile?.name} />
          </div>
          <div className="wb-lower-content">{lower}</div>
        </div>
      </div>
      <ConfigDrawer open={configOpen} onClose={() => setConfigOpen(false)} />
      <DocumentLocateModal
        visible={locate.visible && !!taskId && selected >= 0}
        onClose={() => setLocate((l) => ({ ...l, visible: false }))}
        taskId={taskId}
        comparisonIndex={selected}
        focusLeftParaId={locate.left}
        focusRightParaId={locate.right}
      />
      <ReportExportModal
        open={report.context.visible}
        onClose={report.close}
        taskId={report.context.taskId}
        leftDocId={report.context.leftDocId}
        rightDocId={report.context.rightDocId}
        leftFileName={report.context.leftFileName}
        rightFileName={report.context.rightFileName}
        generationParams={report.context.generationParams}
      />
    </div>
  );
}
