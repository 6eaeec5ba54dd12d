import { Empty, Table, Tag } from 'antd';
import type { GetComparisonDetailResponse, NumericMatchDTO } from '../../bindings/models';
import { pageLabel } from '../../utils/format';
import Name from '../Name';

export const NUMERIC_CATEGORY_LABEL: Record<string, string> = {
  amount: '金额',
  duration: '工期/日期',
  date: '日期',
  count: '数量/人员',
  percent: '百分比',
};

const categoryColor = (c: string) => (c === 'amount' ? 'red' : c === 'duration' || c === 'date' ? 'orange' : c === 'count' ? 'blue' : 'cyan');

const sideText = (text: string, page: number) => (
  <span>
    {text} <span style={{ fontSize: 12, color: '#c0c4cc' }}>{pageLabel(page)}</span>
  </span>
);

// The numbers both documents share, in the order the back end found them.
export default function NumericTab({ detail }: { detail: GetComparisonDetailResponse }) {
  const matches = detail.numericMatches ?? [];
  if (matches.length === 0) return <Empty className="tab-empty" image={Empty.PRESENTED_IMAGE_SIMPLE} description="未发现数字/金额雷同" />;
  return (
    <div className="numeric-tab">
      <Table<NumericMatchDTO & { key: number }>
        size="small"
        pagination={false}
        dataSource={matches.map((m, key) => ({ ...m, key }))}
        columns={[
          {
            title: '类别',
            width: 90,
            dataIndex: 'category',
            render: (c: string, m) => (
              <>
                <Tag color={categoryColor(c)}>{NUMERIC_CATEGORY_LABEL[c] ?? c}</Tag>
                {m.filteredByBidding && <Tag color="orange">招标文件数字</Tag>}
              </>
            ),
          },
          { title: <>左文档（<Name text={detail.leftDoc?.docName ?? ''} />）</>, render: (_, m) => sideText(m.leftText, m.leftPage) },
          { title: <>右文档（<Name text={detail.rightDoc?.docName ?? ''} />）</>, render: (_, m) => sideText(m.rightText, m.rightPage) },
          {
            title: '归一化签名',
            width: 180,
            dataIndex: 'signature',
            render: (s: string) => <code style={{ color: '#722ed1', background: '#f9f0ff', borderRadius: 4, padding: '1px 4px' }}>{s}</code>,
          },
        ]}
      />
    </div>
  );
}
