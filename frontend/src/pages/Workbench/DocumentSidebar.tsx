import { FilePdfOutlined, FileTextOutlined, LoadingOutlined } from '@ant-design/icons';
import { Button, Empty, Tag, Tooltip } from 'antd';
import type { DocumentDTO } from '../../bindings/models';
import { useViewerPageCounts } from '../../components/DocumentLocateModal/previewPages';
import Name from '../../components/Name';
import { stillParsing } from '../../stores/documentStore';
import { escapeControls } from '../../utils/displayName';

const thousands = (n: number | undefined) => (n ?? 0).toLocaleString('en-US');

const unfinished = (d: DocumentDTO) => d.status === 'pending' || d.status === 'parsing';

// A row that the back end kept but could not finish says so, so a broken file among good ones is
// visible; one still being read says that, and one that nothing reads says what the user can do.
// A reason may quote a file's name, so it is escaped as names are.
function statusLine(d: DocumentDTO) {
  const reason = escapeControls(d.errorMsg ?? '');
  if (d.status === 'error') return <div className="doc-item-error">解析失败{reason ? `: ${reason}` : ''}</div>;
  if (stillParsing(d))
    return (
      <div className="doc-item-pending">
        <LoadingOutlined /> 正在解析...
      </div>
    );
  if (unfinished(d)) return <div className="doc-item-stalled">解析未完成：{reason}</div>;
  if (d.status === 'done' && reason) return <div className="doc-item-warning">{reason}</div>;
  return null;
}

export default function DocumentSidebar({ documents, collapsed, onCollapse }: { documents: DocumentDTO[]; collapsed: boolean; onCollapse: () => void }) {
  const pagesOf = useViewerPageCounts(documents);
  return (
    <aside className={`doc-sidebar${collapsed ? ' collapsed' : ''}`} data-testid="doc-sidebar">
      <div className="doc-sidebar-head">
        <span>
          文档列表 <span className="muted">({documents.length})</span>
        </span>
        <Button type="link" size="small" onClick={onCollapse}>
          收起
        </Button>
      </div>
      <div className="doc-sidebar-body">
        {documents.length === 0 ? (
          <Empty image={Empty.PRESENTED_IMAGE_SIMPLE} description="暂无文档" />
        ) : (
          documents.map((d, i) => {
            const bidding = d.type === 'bidding';
            return (
              <div className="doc-item" key={d.id || i} data-testid="doc-item">
                <div className="doc-item-line">
                  <span className={`doc-badge${bidding ? ' bidding' : ''}`}>{i + 1}</span>
                  {d.format === 'pdf' ? <FilePdfOutlined className="doc-icon" /> : <FileTextOutlined className="doc-icon" />}
                  <Tooltip title={<Name text={d.name} />}>
                    <span className="doc-name">
                      <Name text={d.name} />
                    </span>
                  </Tooltip>
                  {bidding ? <Tag color="blue">招标</Tag> : <Tag color="green">投标</Tag>}
                </div>
                {/* An unfinished row's counts are not known yet. */}
                {!unfinished(d) && (
                  <div className="doc-item-stats">
                    字 {thousands(d.wordCount)} 页 {pagesOf(d)} 图 {d.imageCount ?? 0}
                  </div>
                )}
                {statusLine(d)}
              </div>
            );
          })
        )}
      </div>
    </aside>
  );
}
