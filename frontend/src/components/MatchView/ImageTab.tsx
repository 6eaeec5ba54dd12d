import { PictureOutlined, SwapOutlined } from '@ant-design/icons';
import { Empty, Image, Pagination, Select, Spin, Tag } from 'antd';
import type { ImageMatchDTO } from '../../bindings/models';
import { formatPercent, pageLabel } from '../../utils/format';
import { imagePageSize, type ImageMatchesState, type ImageSort } from './useImageMatches';

// Shown in place of a thumbnail whose bytes the web view cannot decode.
const broken =
  'data:image/svg+xml;utf8,' +
  encodeURIComponent('<svg xmlns="http://www.w3.org/2000/svg" width="120" height="90"><rect width="120" height="90" fill="#fafafa"/><path d="M45 60l10-12 8 9 6-7 11 10z" fill="#c0c4cc"/></svg>');

const tagColor = (s: number) => (s >= 0.95 ? 'red' : s >= 0.8 ? 'orange' : 'green');

function Picture({ m, side }: { m: ImageMatchDTO; side: 'left' | 'right' }) {
  const label = side === 'left' ? '左文档' : '右文档';
  const page = side === 'left' ? m.leftPage : m.rightPage;
  const thumb = side === 'left' ? m.leftImageData : m.rightImageData;
  const full = side === 'left' ? m.leftOriginalData : m.rightOriginalData;
  return (
    <div className="image-side">
      {thumb ? (
        <Image
          className="image-thumb"
          src={thumb}
          alt={`${label}图片 ${pageLabel(page)}`.trimEnd()}
          width={120}
          height={90}
          style={{ objectFit: 'contain', background: '#fafafa', border: '1px solid #ebeef5' }}
          fallback={broken}
          preview={{ src: full || thumb }}
        />
      ) : (
        <div className="image-placeholder" data-testid="image-placeholder">
          <PictureOutlined style={{ color: '#c0c4cc', fontSize: 24 }} />
        </div>
      )}
      <div className="image-caption">
        {`${label} ${pageLabel(page)}`.trimEnd()}
      </div>
    </div>
  );
}

// Pairs of pictures found in both documents, a page of them at a time.
export default function ImageTab({ state, count }: { state: ImageMatchesState; count: number }) {
  if (count === 0) return <Empty className="tab-empty" image={Empty.PRESENTED_IMAGE_SIMPLE} description="未发现重复图片" />;
  return (
    <div className="image-tab">
      <div className="image-toolbar">
        <span>重复图片: {count}</span>
        <Select
          size="small"
          style={{ width: 140 }}
          value={state.sort}
          aria-label="图片排序"
          onChange={(v: ImageSort) => state.setSort(v)}
          options={[
            { value: 'similarity-desc', label: '相似度 高→低' },
            { value: 'similarity-asc', label: '相似度 低→高' },
          ]}
        />
      </div>
      <div className="image-body">
        {state.loading ? (
          <div className="image-loading">
            <Spin /> <span style={{ color: '#909399' }}>加载图片匹配...</span>
          </div>
        ) : (
          <Image.PreviewGroup>
            <div className="image-grid">
              {state.list.map((m, i) => (
                <div className="image-card" data-testid="image-card" key={i}>
                  <Picture m={m} side="left" />
                  <div className="image-middle">
                    <SwapOutlined style={{ color: '#c0c4cc', fontSize: 16 }} />
                    <Tag color={tagColor(m.similarity)}>{formatPercent(m.similarity)}</Tag>
                    {m.filteredByBidding && <Tag color="orange">招标文件图片</Tag>}
                  </div>
                  <Picture m={m} side="right" />
                </div>
              ))}
            </div>
          </Image.PreviewGroup>
        )}
        {state.totalPages > 1 && (
          <Pagination
            className="image-pager"
            size="small"
            align="center"
            current={state.page}
            total={state.total ?? count}
            pageSize={imagePageSize}
            showSizeChanger={false}
            showQuickJumper
            onChange={(p) => state.loadPage(p)}
          />
        )}
      </div>
    </div>
  );
}
