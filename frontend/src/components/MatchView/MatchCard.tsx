import { EyeOutlined } from '@ant-design/icons';
import { Tag, Tooltip } from 'antd';
import { memo } from 'react';
import type { DocumentParagraphsDTO, TextMatchDTO } from '../../bindings/models';
import { getSimilarityColor, type Side } from '../../utils/diffHighlight';
import { formatPercent } from '../../utils/format';
import { coverageText, effectiveSimilarity, pageOf, tenderTooltip } from './blocks';
import FoldableParagraph from './FoldableParagraph';

interface Props {
  block: TextMatchDTO;
  position: number;
  leftDoc: DocumentParagraphsDTO;
  rightDoc: DocumentParagraphsDTO;
  current: boolean;
  ignored: boolean;
  flat: boolean;
  expandedLeft: boolean;
  expandedRight: boolean;
  onSelect: (position: number) => void;
  onToggleIgnore: (position: number) => void;
  onToggleExpand: (position: number, side: Side) => void;
  onLocate: (position: number, side: Side) => void;
}

function TenderBadge({ block }: { block: TextMatchDTO }) {
  if (!(block.biddingCoverageRatio > 0)) return null;
  const cov = coverageText(block.biddingCoverageRatio);
  return (
    <Tooltip title={tenderTooltip(block)}>
      <span className="tender-badge" style={{ fontSize: 12, marginLeft: 8, whiteSpace: 'nowrap' }}>
        {block.filteredByBidding ? (
          <Tag color="orange">招标文件内容 · {cov}</Tag>
        ) : (
          <Tag style={{ color: '#909399', background: '#f5f5f5', borderColor: '#d9d9d9' }}>部分源自招标文件 · {cov}</Tag>
        )}
      </span>
    </Tooltip>
  );
}

// Text most of the compared bids hold (form lines, standard clauses) is no sign of copying.
function MostBidsBadge({ block }: { block: TextMatchDTO }) {
  const ratio = block.sharedByMostBidsRatio ?? 0;
  if (!(ratio > 0)) return null;
  return (
    <Tooltip title="该段内容为多数投标文件共有（如格式条款、统一填写的表格），不计入相似度">
      <span className="most-bids-badge" style={{ fontSize: 12, marginLeft: 8, whiteSpace: 'nowrap' }}>
        <Tag style={{ color: '#909399', background: '#f5f5f5', borderColor: '#d9d9d9' }}>多数投标文件共有 · {coverageText(ratio)}</Tag>
      </span>
    </Tooltip>
  );
}

// One matched passage: both sides next to each other with their differences marked.
function MatchCard(p: Props) {
  const { block: b, position } = p;
  const sim = effectiveSimilarity(b);
  const lp = pageOf(b.leftPage, p.leftDoc, b.leftParagraphIdx);
  const rp = pageOf(b.rightPage, p.rightDoc, b.rightParagraphIdx);
  const side = (s: Side) => {
    const id = s === 'left' ? b.leftParagraphId : b.rightParagraphId;
    const idx = s === 'left' ? b.leftParagraphIdx : b.rightParagraphIdx;
    return (
      <div className={`match-side match-side-${s}`}>
        <div className="match-side-label">
          {s === 'left' ? '左文档' : '右文档'} · 段落 {idx + 1} <span style={{ color: '#c0c4cc' }}>· P{s === 'left' ? lp : rp}</span>
        </div>
        <FoldableParagraph
          left={b.leftText ?? ''}
          right={b.rightText ?? ''}
          side={s}
          expanded={s === 'left' ? p.expandedLeft : p.expandedRight}
          onToggle={() => p.onToggleExpand(position, s)}
        />
        {id ? (
          <button
            type="button"
            className="locate-button"
            onClick={(e) => {
              e.stopPropagation();
              p.onLocate(position, s);
            }}
          >
            <EyeOutlined /> 原文定位
          </button>
        ) : null}
      </div>
    );
  };
  const classes = ['match-card', p.flat ? 'match-card-flat' : '', p.current ? 'match-card-current' : '', p.ignored ? 'match-card-ignored' : ''];
  return (
    <div className={classes.filter(Boolean).join(' ')} data-testid="match-card" onClick={() => p.onSelect(position)}>
      <div className="match-card-head">
        <Tag color="blue">
          段落 {b.leftParagraphIdx + 1} ↔ {b.rightParagraphIdx + 1}
        </Tag>
        <Tag>
          P{lp}·P{rp}
        </Tag>
        <Tag color="orange">{b.matchWords ?? 0} 字</Tag>
        <TenderBadge block={b} />
        <MostBidsBadge block={b} />
        {p.ignored && <span className="ignored-label">已忽略</span>}
        <span className="match-card-spacer" />
        <span className="match-card-similarity" style={{ color: getSimilarityColor(sim) }}>
          {formatPercent(sim)}
        </span>
        <Tooltip title="本次会话生效，不持久化，不影响报告">
          <button
            type="button"
            className={p.ignored ? 'ignore-button ignore-button-on' : 'ignore-button'}
            onClick={(e) => {
              e.stopPropagation();
              p.onToggleIgnore(position);
            }}
          >
            {p.ignored ? '✓ 已忽略' : '⊘ 忽略'}
          </button>
        </Tooltip>
      </div>
      {!p.ignored && (
        <>
          <div className="match-sides">
            {side('left')}
            {side('right')}
          </div>
          {(b.leftText ?? '') !== (b.rightText ?? '') && (
            <div className="diff-legend">
              <span className="legend-swatch" style={{ background: '#fff3cd' }} />
              相同内容
              <span className="legend-swatch" style={{ background: '#d6e4ff' }} />
              仅左文档
              <span className="legend-swatch" style={{ background: '#d9f7be' }} />
              仅右文档
            </div>
          )}
        </>
      )}
    </div>
  );
}

export default memo(MatchCard);
