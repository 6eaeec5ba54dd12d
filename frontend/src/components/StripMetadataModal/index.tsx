import { CheckOutlined, DeleteOutlined, FileAddOutlined, FolderOpenOutlined } from '@ant-design/icons';
import { Alert, App, Button, Checkbox, Input, Modal, Table, Tag } from 'antd';
import { useEffect, useState } from 'react';
import * as api from '../../api';
import type { StripResultDTO, StripResultItemDTO } from '../../bindings/models';
import { escapeControls } from '../../utils/displayName';
import { failureText } from '../../utils/errors';
import { formatFileSize } from '../../utils/format';
import Name from '../Name';
import './StripMetadataModal.css';

export const STRIP_ITEMS = [
  { field: 'stripCore', label: '核心属性（作者/创建时间/修改时间等）' },
  { field: 'stripApp', label: '应用属性（公司/模板/软件指纹等）' },
  { field: 'stripCustom', label: '自定义属性（WPS/Office 扩展指纹）' },
  { field: 'stripRsid', label: 'rsid 修订保存 ID（强同源指纹）' },
  { field: 'stripThumbnail', label: '文档缩略图' },
  { field: 'stripPdfXMP', label: 'PDF XMP 元数据' },
] as const;

type StripField = (typeof STRIP_ITEMS)[number]['field'];
type Switches = Record<StripField, boolean>;

export const STATUS_MAP: Record<string, { text: string; color: string }> = {
  success: { text: '成功', color: 'success' },
  skipped: { text: '跳过', color: 'warning' },
  error: { text: '失败', color: 'error' },
};

const allOn = (): Switches => Object.fromEntries(STRIP_ITEMS.map((i) => [i.field, true])) as Switches;
const unique = (paths: string[]) => [...new Set(paths)];

export interface StripMetadataModalProps {
  open: boolean;
  initialFiles: string[];
  onClose: () => void;
}

/** Writes copies of DOCX, XLSX and PDF files (or overwrites them) without the ticked properties. */
export default function StripMetadataModal({ open, initialFiles, onClose }: StripMetadataModalProps) {
  const { message, modal } = App.useApp();
  const [files, setFiles] = useState<string[]>([]);
  const [outputDir, setOutputDir] = useState('');
  const [overwrite, setOverwrite] = useState(false);
  const [switches, setSwitches] = useState<Switches>(allOn);
  const [processing, setProcessing] = useState(false);
  const [result, setResult] = useState<StripResultDTO | null>(null);

  // Every opening starts over from the files handed in; nothing resets it while it stays open.
  useEffect(() => {
    if (!open) return;
    setFiles(unique(initialFiles));
    setOutputDir('');
    setOverwrite(false);
    setResult(null);
    setSwitches(allOn());
  }, [open]);

  const addFiles = async () => {
    try {
      const chosen = await api.openFileDialog(
        '选择要清理的文件',
        [
          { displayName: '支持的文件', pattern: '*.docx;*.xlsx;*.pdf' },
          { displayName: '所有文件', pattern: '*' },
        ],
        true,
      );
      if (chosen && chosen.length > 0) setFiles((f) => unique([...f, ...chosen]));
    } catch (e) {
      message.error(failureText('选择文件失败', e));
    }
  };

  const chooseDir = async () => {
    try {
      const dir = await api.selectDirectoryDialog('选择输出目录');
      if (dir) setOutputDir(dir);
    } catch (e) {
      message.error(failureText('选择目录失败', e));
    }
  };

  const run = async () => {
    setProcessing(true);
    setResult(null);
    try {
      // An empty folder writes each cleaned copy beside its source, as the field's placeholder says.
      const r = await api.stripFileMetadata({ files, outputDir: overwrite ? '' : outputDir.trim(), overwrite, ...switches });
      setResult(r);
      if (r.failed > 0) message.warning(`处理完成：成功 ${r.success}，跳过 ${r.skipped}，失败 ${r.failed}`);
      else message.success(`处理完成：成功 ${r.success}，跳过 ${r.skipped}`);
    } catch (e) {
      message.error(failureText('移除文件属性失败', e));
    } finally {
      setProcessing(false);
    }
  };

  const start = () => {
    if (processing) return;
    if (files.length === 0) return void message.warning('请先选择要处理的文件');
    if (!STRIP_ITEMS.some((i) => switches[i.field])) return void message.warning('请至少勾选一个清理项');
    if (!overwrite) return void run();
    modal.confirm({
      title: '覆盖原文件',
      content: '此操作将替换原文件且不可恢复，是否继续？',
      okText: '覆盖',
      okButtonProps: { danger: true },
      cancelText: '取消',
      onOk: () => void run(),
    });
  };

  return (
    <Modal
      title="移除文件属性"
      open={open}
      onCancel={onClose}
      width={760}
      // The body scrolls, so that the buttons stay in a short window whatever the lists hold.
      styles={{ body: { maxHeight: 'calc(100vh - 220px)', overflowY: 'auto' } }}
      footer={[
        <Button key="close" onClick={onClose}>
          关闭
        </Button>,
        <Button key="start" type="primary" loading={processing} onClick={start}>
          开始清理
        </Button>,
      ]}
    >
      <section className="strip-section">
        <div className="strip-section-head">
          <span>待处理文件（{files.length} 个）</span>
          <Button size="small" icon={<FileAddOutlined />} onClick={addFiles}>
            选择文件
          </Button>
        </div>
        {files.length === 0 ? (
          <Alert type="info" showIcon message="暂未选择文件，可点击「选择文件」添加 docx/xlsx/pdf 文件" />
        ) : (
          <Table
            size="small"
            pagination={false}
            rowKey={(p) => p}
            dataSource={files}
            className="strip-files"
            scroll={{ y: 200 }}
            columns={[
              { title: '文件路径', key: 'path', render: (_, p: string) => <span className="strip-path"><Name text={p} /></span> },
              {
                title: '操作',
                key: 'op',
                width: 60,
                render: (_, p: string) => (
                  <Button type="text" danger size="small" aria-label="删除" icon={<DeleteOutlined />} onClick={() => setFiles((f) => f.filter((x) => x !== p))} />
                ),
              },
            ]}
          />
        )}
      </section>
      <section className="strip-section">
        <div className="strip-section-head">输出设置</div>
        <div className="strip-output">
          <Input
            prefix={<FolderOpenOutlined />}
            value={outputDir}
            onChange={(e) => setOutputDir(e.target.value)}
            disabled={overwrite}
            placeholder={overwrite ? '覆盖模式：直接替换原文件' : '输出目录（默认：与源文件同目录）'}
          />
          <Button icon={<FolderOpenOutlined />} disabled={overwrite} onClick={chooseDir}>
            选择目录
          </Button>
        </div>
        <Checkbox checked={overwrite} onChange={(e) => setOverwrite(e.target.checked)}>
          覆盖原文件（默认不覆盖，勾选后需二次确认）
        </Checkbox>
      </section>
      <section className="strip-section">
        <div className="strip-section-head">清理项</div>
        <div className="strip-items">
          {STRIP_ITEMS.map((i) => (
            <Checkbox key={i.field} checked={switches[i.field]} onChange={(e) => setSwitches((s) => ({ ...s, [i.field]: e.target.checked }))}>
              {i.label}
            </Checkbox>
          ))}
        </div>
      </section>
      {result && (
        <section className="strip-section" data-testid="strip-result">
          <div className="strip-section-head">
            处理结果（成功 {result.success}，跳过 {result.skipped}，失败 {result.failed}）
          </div>
          <Table<StripResultItemDTO>
            size="small"
            pagination={false}
            rowKey={(_, i) => String(i)}
            dataSource={result.items ?? []}
            columns={[
              {
                title: '文件',
                key: 'file',
                render: (_, it) => (
                  <>
                    <div className="strip-path"><Name text={it.filePath} /></div>
                    {it.status === 'success' && it.outputPath && <div className="strip-path strip-out">→ <Name text={it.outputPath} /></div>}
                  </>
                ),
              },
              {
                title: '状态',
                key: 'status',
                width: 80,
                render: (_, it) => {
                  const s = STATUS_MAP[it.status];
                  return s ? <Tag color={s.color}>{s.text}</Tag> : <Tag>{it.status}</Tag>;
                },
              },
              {
                title: '已移除属性',
                key: 'removed',
                width: 220,
                render: (_, it) =>
                  it.removedProps && it.removedProps.length > 0 ? (
                    <Tag color="blue" icon={<CheckOutlined />} className="strip-removed">
                      {it.removedProps.join('、')}
                    </Tag>
                  ) : (
                    '—'
                  ),
              },
              { title: '处理前', key: 'before', width: 90, render: (_, it) => formatFileSize(it.beforeSize ?? 0) },
              { title: '处理后', key: 'after', width: 90, render: (_, it) => (it.status === 'success' ? formatFileSize(it.afterSize ?? 0) : '—') },
              { title: '说明', key: 'note', render: (_, it) => (it.error ? <span className="strip-error">{escapeControls(it.error)}</span> : '—') },
            ]}
          />
        </section>
      )}
    </Modal>
  );
}
