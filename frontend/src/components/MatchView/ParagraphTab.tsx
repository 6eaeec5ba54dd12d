import { ArrowDownOutlined, ArrowUpOutlined, FileExcelOutlined } from '@ant-design/icons';
import { App, Button, Empty, Select, Tag } from 'antd';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { Virtuoso, type VirtuosoHandle } from 'react-virtuoso';
import type { GetComparisonDetailResponse } from '../../bindings/models';
import { getSimilarityColor, renderParagraphWithHighlight, type Side } from '../../utils/diffHighlight';
import { errorText } from '../../utils/errors';
import { formatPercent } from '../../utils/format';
import { nextDownload } from '../../api';
import { downloadXlsx } from '../../utils/xlsx';
import { effectiveSimilarity, exportFileName, exportSheet, groupBlocks, orderBlocks, type BlockOrder } from './blocks';
import MatchCard from './MatchCard';
import Name from '../Name';

/** The paragraph tab's marks and order; the detail view holds them so they outlive a tab switch. */
export interface ParagraphViewState {
  order: BlockOrder;
  setOrder: (o: BlockOrder) => void;
  ignored: ReadonlySet<number>;
  setIgnored: React.Dispatch<React.SetStateAction<ReadonlySet<number>>>;
  expanded: ReadonlySet<string>;
  setExpanded: React.Dispatch<React.SetStateAction<ReadonlySet<string>>>;
}

export function useParagraphViewState(): ParagraphViewState {
  const [order, setOrder] = useState<BlockOrder>('similarity-desc');
  // Set-aside marks follow the block itself (its received position), so they survive a re-order.
  const [ignored, setIgnored] = useState<ReadonlySet<number>>(new Set());
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(new Set());
  return { order, setOrder, ignored, setIgnored, expanded, setExpanded };
}

interface Props {
  view: ParagraphViewState;
  detail: GetComparisonDetailResponse;
  currentMatchIndex: number;
  onMatchIndexChange: (index: number) => void;
  onLocate: (focus: { leftParagraphId?: string; rightParagraphId?: string }) => void;
}

const orderOptions = [
  { value: 'similarity-desc', label: '相似度 高→低' },
  { value: 'similarity-asc', label: '相似度 低→高' },
  { value: 'default', label: '默认顺序' },
];

export default function ParagraphTab({ view, detail, currentMatchIndex, onMatchIndexChange, onLocate }: Props) {
  const { message } = App.useApp();
  const blocks = useMemo(() => detail.paragraphMatchBlocks ?? [], [detail]);
  const { order, setOrder, ignored, setIgnored, expanded, setExpanded } = view;
  const placed = useMemo(() => orderBlocks(blocks, order), [blocks, order]);
  const grouped = order === 'default';
  const groups = useMemo(() => (grouped ? groupBlocks(placed) : []), [grouped, placed]);
  const groupOf = useMemo(() => {
    const m = new Map<number, number>();
    groups.forEach((g, gi) => g.positions.forEach((p) => m.set(p, gi)));
    return m;
  }, [groups]);
  const list = useRef<VirtuosoHandle>(null);
  const jumped = useRef(false);
  const n = placed.length;
  const current = Math.min(Math.max(currentMatchIndex, 0), Math.max(n - 1, 0));

  const itemOf = useCallback((pos: number) => (grouped ? groupOf.get(pos) ?? 0 : pos), [grouped, groupOf]);

  // First showing: jump without animation; every later move: centre the card smoothly.
  useEffect(() => {
    if (n === 0) return;
    if (!jumped.current) {
      const t = setTimeout(() => {
        jumped.current = true;
        list.current?.scrollToIndex({ index: current === 0 ? 0 : itemOf(current), align: 'start', behavior: 'auto' });
      }, 100);
      return () => clearTimeout(t);
    }
    list.current?.scrollToIndex({ index: itemOf(current), align: 'center', behavior: 'smooth' });
  }, [current, grouped, n, itemOf]);

  const select = useCallback((pos: number) => onMatchIndexChange(pos), [onMatchIndexChange]);
  const toggleIgnore = useCallback(
    (pos: number) => {
      const key = placed[pos].received;
      setIgnored((s) => {
        const next = new Set(s);
        if (!next.delete(key)) next.add(key);
        return next;
      });
    },
    [placed, setIgnored],
  );
  const toggleExpand = useCallback((pos: number, side: Side) => {
    const key = `${pos}:${side}`;
    setExpanded((s) => {
      const next = new Set(s);
      if (!next.delete(key)) next.add(key);
      return next;
    });
  }, [setExpanded]);
  const locate = useCallback(
    (pos: number, side: Side) => {
      onMatchIndexChange(pos);
      const b = placed[pos].block;
      onLocate(side === 'left' ? { leftParagraphId: b.leftParagraphId } : { rightParagraphId: b.rightParagraphId });
    },
    [placed, onMatchIndexChange, onLocate],
  );

  const exportExcel = async () => {
    if (blocks.length === 0) {
      message.warning('没有匹配数据可导出');
      return;
    }
    try {
      const saved = nextDownload();
      downloadXlsx(exportSheet(blocks, detail.leftDoc, detail.rightDoc), exportFileName(detail.leftDoc?.docName ?? '', detail.rightDoc?.docName ?? '', new Date()));
      const path = await saved;
      message.success(
        path ? (
          <>
            导出成功，已保存到 <Name text={path} />
          </>
        ) : (
          '导出成功'
        ),
      );
    } catch (e) {
      message.error(`导出失败: ${errorText(e)}`);
    }
  };

  if (n === 0) return <Empty className="tab-empty" image={Empty.PRESENTED_IMAGE_SIMPLE} description="未发现跨段落匹配" />;

  const renderCard = (pos: number, flat: boolean) => {
    const p = placed[pos];
    return (
      <MatchCard
        key={pos}
        block={p.block}
        position={pos}
        leftDoc={detail.leftDoc}
        rightDoc={detail.rightDoc}
        current={pos === current}
        ignored={ignored.has(p.received)}
        flat={flat}
        expandedLeft={expanded.has(`${pos}:left`)}
        expandedRight={expanded.has(`${pos}:right`)}
        onSelect={select}
        onToggleIgnore={toggleIgnore}
        onToggleExpand={toggleExpand}
        onLocate={locate}
      />
    );
  };

  return (
    <div className="paragraph-tab">
      <div className="paragraph-toolbar">
        <span className="block-counter">
          匹配块: {Math.min(current + 1, n)} / {n}
        </span>
        <Select
          size="small"
          style={{ width: 140 }}
          value={order}
          options={orderOptions}
          aria-label="排序"
          onChange={(v: BlockOrder) => {
            setOrder(v);
            setExpanded(new Set());
            onMatchIndexChange(0);
          }}
        />
        <Button size="small" icon={<ArrowUpOutlined />} disabled={current <= 0} onClick={() => onMatchIndexChange(current - 1)}>
          上一匹配
        </Button>
        <Button size="small" icon={<ArrowDownOutlined />} disabled={current >= n - 1} onClick={() => onMatchIndexChange(current + 1)}>
          下一匹配
        </Button>
        <span style={{ flex: 1 }} />
        <Button size="small" type="primary" icon={<FileExcelOutlined />} disabled={blocks.length === 0} onClick={exportExcel}>
          导出Excel
        </Button>
      </div>
      <div className="paragraph-list">
        {grouped ? (
          <Virtuoso
            ref={list}
            style={{ height: '100%' }}
            data={groups}
            increaseViewportBy={200}
            itemContent={(_, g) => {
              const para = detail.leftDoc?.paragraphs?.[g.leftIdx];
              const best = Math.max(...g.positions.map((pos) => effectiveSimilarity(placed[pos].block)));
              return (
                <div className="match-group-wrap">
                  <div className="match-group" data-testid="match-group">
                    <div className="match-group-head">
                      <Tag color="blue">左文档 · 段落 {g.leftIdx + 1}</Tag>
                      <span className="match-group-best" style={{ color: getSimilarityColor(best) }}>
                        最高相似度 {formatPercent(best)}
                      </span>
                    </div>
                    {para && (
                      <div className="match-group-paragraph">
                        {renderParagraphWithHighlight(
                          para.content,
                          g.leftIdx,
                          para.startPos,
                          para.endPos,
                          g.positions.map((pos) => placed[pos].block),
                          'left',
                        )}
                      </div>
                    )}
                    {g.positions.map((pos) => renderCard(pos, false))}
                  </div>
                </div>
              );
            }}
          />
        ) : (
          <Virtuoso
            ref={list}
            style={{ height: '100%' }}
            data={placed}
            increaseViewportBy={200}
            itemContent={(pos) => <div className="match-card-wrap">{renderCard(pos, true)}</div>}
          />
        )}
      </div>
    </div>
  );
}
