import { WarningOutlined } from '@ant-design/icons';
import { Empty, Table, Tag } from 'antd';
import type { GetComparisonDetailResponse, MetadataMatchDTO } from '../../bindings/models';
import { formatPercent } from '../../utils/format';

export const metadataAttributeNameMap: Record<string, string> = {
  Author: '作者',
  LastModifiedBy: '修改者',
  CreateTime: '创建时间',
  ModifyTime: '修改时间',
  Creator: '创建工具',
  Producer: '生成工具',
  Title: '文档标题',
  Application: '生成软件',
  AppVersion: '软件版本',
  Template: '模板路径',
  Revision: '修订次数',
  TotalTime: '编辑时长(秒)',
  CustomProps: '自定义属性',
  Rsids: '修订保存ID(rsid)',
  Manager: '负责人',
  Subject: '主题',
  Keywords: '关键词',
  Description: '描述',
  Company: '公司',
};

export const attributeName = (a: string) => metadataAttributeNameMap[a] ?? a;
const simColor = (s: number) => (s > 0.9 ? '#ff4d4f' : s > 0.5 ? '#faad14' : '#52c41a');
// A property most of the compared documents share is listed but counts in neither the score nor
// the repeated properties (the back end ends its note so); it is shown as such, never as a repeat.
export const leftOutAsCommon = (m: MetadataMatchDTO) => (m.note ?? '').endsWith('多数文档相同，不计入');
const counted = (m: MetadataMatchDTO) => m.isMatch && !leftOutAsCommon(m);

type Row = MetadataMatchDTO & { key: number; total?: boolean };

// The document properties both files carry, with the overall property similarity.
export default function MetadataTab({ detail }: { detail: GetComparisonDetailResponse }) {
  const r = detail.metadataResult;
  if (!r || (r.matches ?? []).length === 0)
    return <Empty className="tab-empty" image={Empty.PRESENTED_IMAGE_SIMPLE} description="未启用属性查重或无属性比对结果" />;
  const attrs = r.matchedAttributes ?? [];
  const overall = (
    <b style={{ color: r.isAnomaly ? '#ff4d4f' : '#52c41a' }} className="metadata-overall">
      {formatPercent(r.similarity)}
    </b>
  );
  const rows: Row[] = [
    ...r.matches.map((m, key) => ({ ...m, key })),
    { key: -1, total: true, attribute: '', value1: '', value2: '', isMatch: false, similarity: r.similarity, weight: 0, note: '' },
  ];
  const value = (v: string, m: Row) => <span style={counted(m) ? { fontWeight: 'bold', color: '#ff4d4f' } : undefined}>{v || '-'}</span>;
  return (
    <div className="metadata-tab">
      <div className="metadata-summary">
        {attrs.length > 0 ? (
          <span>
            <WarningOutlined style={{ color: '#faad14' }} /> 发现<b style={{ color: '#ff4d4f' }}>{attrs.length}</b>项重复属性：{attrs.map(attributeName).join('、')}
          </span>
        ) : (
          <span>未发现重复属性</span>
        )}
        <span style={{ marginLeft: 16 }}>
          属性综合相似度：{overall}
          {r.isAnomaly && (
            <Tag color="red" style={{ marginLeft: 8 }}>
              属性异常
            </Tag>
          )}
        </span>
      </div>
      <Table<Row>
        size="small"
        pagination={false}
        className="metadata-table"
        dataSource={rows}
        rowClassName={(m) => (m.total ? 'metadata-total-row' : counted(m) ? 'metadata-match-row' : leftOutAsCommon(m) ? 'metadata-common-row' : '')}
        columns={[
          { title: '属性', width: 100, render: (_, m) => (m.total ? <b>综合</b> : attributeName(m.attribute)) },
          { title: '文档1', render: (_, m) => (m.total ? null : value(m.value1, m)) },
          { title: '文档2', render: (_, m) => (m.total ? null : value(m.value2, m)) },
          {
            title: '相似度',
            width: 80,
            render: (_, m) =>
              m.total ? (
                <span>
                  {overall}
                  {r.isAnomaly && <WarningOutlined style={{ color: '#ff4d4f', marginLeft: 4 }} />}
                </span>
              ) : (
                <span style={{ color: leftOutAsCommon(m) ? '#999' : simColor(m.similarity) }}>{formatPercent(m.similarity)}</span>
              ),
          },
          {
            title: '备注',
            width: 160,
            render: (_, m) => (
              <span style={{ fontSize: 12, color: '#999' }}>
                {leftOutAsCommon(m) && <Tag className="metadata-common-tag">不计入</Tag>}
                {m.note}
              </span>
            ),
          },
        ]}
      />
    </div>
  );
}
