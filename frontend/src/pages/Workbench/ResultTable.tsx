import { EyeOutlined, FileTextOutlined } from '@ant-design/icons';
import { Button, Table, Tag, Tooltip } from 'antd';
import type { TableColumnsType } from 'antd';
import { useMemo, useRef } from 'react';
import type { FileComparisonDTO } from '../../bindings/models';
import type { DetailTab } from '../../components/MatchView';
import Name from '../../components/Name';
import { filterChange, formatPercent } from '../../utils/format';
import { riskLevel, riskStyle, riskWeight, similarityTagColor } from '../../utils/risk';
import type { RiskLevel } from '../../utils/risk';

// The row's position in the received results travels with it: the kit's own row index is
// relative to the page and the sort.
export type ResultRow = FileComparisonDTO & { __idx: number };

export function RiskPill({ level, text }: { level: RiskLevel; text?: string }) {
  const s = riskStyle[level];
  return (
    <span className="risk-pill" style={{ color: s.color, background: s.background, borderColor: s.border }}>
      {text ?? s.label}
    </span>
  );
}

interface Props {
  results: FileComparisonDTO[];
  selectedIndex: number;
  filterOn: boolean;
  hasTask: boolean;
  onSelect: (index: number, tab: DetailTab) => void;
  onReport: (row: ResultRow) => void;
}

// A tooltip over the table lets every click through to the row under the pointer: a name's tip
// reaches over the row above, and a click there is meant for that row, not for the tip's own.
const clickThrough = { root: { pointerEvents: 'none' } } as const;

function CountLink({ count, tip, onClick, children }: { count: number; tip: string; onClick: () => void; children?: React.ReactNode }) {
  if (count <= 0) return <span>{children ?? count}</span>;
  return (
    <Tooltip title={tip} styles={clickThrough}>
      <a
        className="count-link"
        onClick={(e) => {
          e.stopPropagation();
          onClick();
        }}
      >
        {children ?? count}
      </a>
    </Tooltip>
  );
}

// Bidders' file names often differ only far into the name, so a name wraps instead of being cut.
function DocName({ name }: { name?: string }) {
  if (!name) return <>-</>;
  return (
    <Tooltip title={<Name text={name} />} styles={clickThrough}>
      <span className="result-name-text">
        <Name text={name} />
      </span>
    </Tooltip>
  );
}

// The two name columns never get narrower than this; below it the other columns scroll past them.
const nameMinWidth = 180;
const otherColumnsWidth = 120 + 90 + 90 + 90 + 90 + 100 + 140;

export default function ResultTable({ results, selectedIndex, filterOn, hasTask, onSelect, onReport }: Props) {
  const rows = useMemo<ResultRow[]>(() => results.map((r, i) => ({ ...r, __idx: i })), [results]);

  // The columns stay the same objects across renders, so a sort or page change re-renders only
  // the rows that changed; the callbacks are read through a ref.
  const handlers = useRef({ onSelect, onReport });
  handlers.current = { onSelect, onReport };
  const columns = useMemo(() => buildColumns(filterOn, hasTask, handlers), [filterOn, hasTask]);

  return (
    <Table<ResultRow>
      size="small"
      rowKey="__idx"
      columns={columns}
      dataSource={rows}
      pagination={{ pageSize: 20, size: 'small', showSizeChanger: false }}
      scroll={{ x: otherColumnsWidth + 2 * nameMinWidth }}
      rowClassName={(r) => (r.__idx === selectedIndex ? 'result-row selected' : 'result-row')}
      onRow={(r) => ({ onClick: () => handlers.current.onSelect(r.__idx, 'paragraph') })}
    />
  );
}

function buildColumns(
  filterOn: boolean,
  hasTask: boolean,
  handlers: React.RefObject<{ onSelect: Props['onSelect']; onReport: Props['onReport'] }>,
): TableColumnsType<ResultRow> {
  const onSelect: Props['onSelect'] = (i, tab) => handlers.current?.onSelect(i, tab);
  const onReport: Props['onReport'] = (r) => handlers.current?.onReport(r);
  return [
    { title: '左文档', key: 'left', fixed: 'left', className: 'result-name', render: (_, r) => <DocName name={r.leftFile?.name} /> },
    { title: '右文档', key: 'right', fixed: 'left', className: 'result-name', render: (_, r) => <DocName name={r.rightFile?.name} /> },
    {
      title: '相似度',
      key: 'similarity',
      width: 120,
      sorter: (a, b) => a.similarity - b.similarity,
      render: (_, r) => {
        const tag = <Tag color={similarityTagColor(r.similarity)}>{formatPercent(r.similarity)}</Tag>;
        if (!(filterOn && r.biddingFilterEnabled && r.originalSimilarity > 0)) return tag;
        const change = filterChange(r.originalSimilarity, r.similarity);
        return (
          <Tooltip title={change.tooltip} styles={clickThrough}>
            <span className="wb-nowrap">
              {tag}
              <Tag color="blue" className="reduction-tag">
                {change.tag}
              </Tag>
            </span>
          </Tooltip>
        );
      },
    },
    {
      title: '风险等级',
      key: 'risk',
      width: 90,
      sorter: (a, b) => riskWeight[riskLevel(a.similarity)] - riskWeight[riskLevel(b.similarity)],
      render: (_, r) => <RiskPill level={riskLevel(r.similarity)} />,
    },
    {
      title: '重复段落',
      key: 'paragraphs',
      width: 90,
      sorter: (a, b) => (a.duplicateParagraphCount ?? 0) - (b.duplicateParagraphCount ?? 0),
      render: (_, r) => {
        const total = r.duplicateParagraphCount ?? 0;
        const shown = filterOn && r.biddingFilterEnabled ? total - (r.biddingFilteredParagraphBlocks ?? 0) : total;
        return <CountLink count={shown} tip="点击查看重复段落" onClick={() => onSelect(r.__idx, 'paragraph')} />;
      },
    },
    {
      title: '图片匹配',
      key: 'images',
      width: 90,
      sorter: (a, b) => (a.sameImages ?? 0) - (b.sameImages ?? 0),
      render: (_, r) => <CountLink count={r.sameImages ?? 0} tip="点击查看重复图片" onClick={() => onSelect(r.__idx, 'image')} />,
    },
    {
      title: '数字雷同',
      key: 'numeric',
      width: 90,
      sorter: (a, b) => (a.numericMatchCount ?? 0) - (b.numericMatchCount ?? 0),
      render: (_, r) => (
        <CountLink count={r.numericMatchCount ?? 0} tip="点击查看数字雷同" onClick={() => onSelect(r.__idx, 'numeric')} />
      ),
    },
    {
      title: '文档属性',
      key: 'metadata',
      width: 100,
      sorter: (a, b) => (a.metadataMatchedCount ?? 0) - (b.metadataMatchedCount ?? 0),
      render: (_, r) =>
        (r.metadataMatchedCount ?? 0) > 0 ? (
          <CountLink count={r.metadataMatchedCount} tip="点击查看文档属性比对" onClick={() => onSelect(r.__idx, 'metadata')}>
            <span className="meta-count">{r.metadataMatchedCount}项重复</span>
            {r.metadataAnomaly && <span className="meta-anomaly">异常</span>}
          </CountLink>
        ) : (
          '-'
        ),
    },
    // Fixed like the names, so a row's actions are on screen whatever the table's width.
    {
      title: '操作',
      key: 'actions',
      fixed: 'right',
      width: 140,
      render: (_, r) => (
        <span className="wb-row-actions" onClick={(e) => e.stopPropagation()}>
          <Button type="link" size="small" icon={<EyeOutlined />} onClick={() => onSelect(r.__idx, 'paragraph')}>
            查看
          </Button>
          <Button type="link" size="small" icon={<FileTextOutlined />} disabled={!hasTask} onClick={() => onReport(r)}>
            报告
          </Button>
        </span>
      ),
    },
  ];
}
