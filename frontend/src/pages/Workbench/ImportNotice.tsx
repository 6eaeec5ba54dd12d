// The notice after an import that names every file not imported, every failed reading and every
// file repeating a document of the project, each with its reason; it stays until the user closes
// it. A repeated file is kept unless the user removes it here.
import { Alert, App, Button, Tag } from 'antd';
import { useCallback, useRef, useState } from 'react';
import * as api from '../../api';
import Name from '../../components/Name';
import { useDocumentStore } from '../../stores/documentStore';
import { escapeControls } from '../../utils/displayName';
import { failureText } from '../../utils/errors';
import { needsNotice, type ImportOutcome, type NamedFile, type RepeatedFile } from '../../utils/importOutcome';

function Named({ files, testId }: { files: NamedFile[]; testId: string }) {
  return (
    <ul className="import-notice-list">
      {files.map((f, i) => (
        <li key={i} data-testid={testId}>
          <b><Name text={f.name} /></b>：{escapeControls(f.reason) || '原因未知'}
        </li>
      ))}
    </ul>
  );
}

function Repeated({ file }: { file: RepeatedFile }) {
  const { message } = App.useApp();
  const [state, setState] = useState<'open' | 'removing' | 'kept' | 'removed'>('open');
  const remove = async () => {
    setState('removing');
    try {
      await api.removeDocument(file.id);
      setState('removed');
    } catch (e) {
      setState('open');
      message.error(failureText('移除文档失败', e));
    }
    useDocumentStore
      .getState()
      .loadDocuments()
      .catch(() => undefined);
  };
  return (
    <li data-testid="import-repeated">
      <b><Name text={file.name} /></b> 与 <b><Name text={file.of} /></b> 内容完全相同
      <span className="import-notice-actions">
        {state === 'kept' && <Tag color="blue">已保留</Tag>}
        {state === 'removed' && <Tag>已移除</Tag>}
        {(state === 'open' || state === 'removing') && (
          <>
            <Button size="small" onClick={() => setState('kept')} disabled={state === 'removing'}>
              保留
            </Button>
            <Button size="small" danger loading={state === 'removing'} onClick={remove}>
              移除
            </Button>
          </>
        )}
      </span>
    </li>
  );
}

export function ImportNoticeBody({ outcome }: { outcome: ImportOutcome }) {
  const { refused, failed, repeated, repeatedHint } = outcome;
  return (
    <div className="import-notice-body" data-testid="import-notice">
      {refused.length > 0 && (
        <>
          <div className="import-notice-head">{refused.length} 个文件未能导入：</div>
          <Named files={refused} testId="import-refused" />
        </>
      )}
      {failed.length > 0 && (
        <>
          <div className="import-notice-head">{failed.length} 个文档解析失败：</div>
          <Named files={failed} testId="import-failed" />
        </>
      )}
      {repeated.length > 0 && (
        <>
          <div className="import-notice-head">{repeated.length} 个文件与已有文档逐字节相同：</div>
          <div className="import-notice-hint">{repeatedHint ?? '不同投标人提交同一文件本身即是线索，已全部保留，请逐个确认。'}</div>
          <ul className="import-notice-list">
            {repeated.map((f) => (
              <Repeated key={f.id} file={f} />
            ))}
          </ul>
        </>
      )}
    </div>
  );
}

/**
 * The outcomes of imports that need the user's eye, shown above the result table until each is
 * closed. In the page rather than floating, so that no dialog's buttons are ever under one.
 */
export function useImportNotices() {
  const [shown, setShown] = useState<{ key: number; outcome: ImportOutcome }[]>([]);
  const seq = useRef(0);
  const show = useCallback((outcome: ImportOutcome) => {
    if (!needsNotice(outcome)) return;
    const key = ++seq.current;
    setShown((list) => [...list, { key, outcome }]);
  }, []);
  const panel =
    shown.length === 0 ? null : (
      <div className="import-notices">
        {shown.map(({ key, outcome }) => (
          <Alert
            key={key}
            className="import-notice"
            type="warning"
            showIcon
            closable
            message="导入提示"
            description={<ImportNoticeBody outcome={outcome} />}
            onClose={() => setShown((list) => list.filter((n) => n.key !== key))}
          />
        ))}
      </div>
    );
  return { show, panel };
}
