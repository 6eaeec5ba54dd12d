import { Progress } from 'antd';
import Name from '../../components/Name';
import { useSmoothProgress } from '../../hooks/useSmoothProgress';
import { useDocumentStore } from '../../stores/documentStore';
import { escapeControls } from '../../utils/displayName';
import { checkStage } from '../../utils/risk';

export function ImportOverlay() {
  const { importing, importProgress, importMessage, importFileName, importFileIndex, importTotalFiles } = useDocumentStore();
  const shown = useSmoothProgress(importing ? importProgress : 0);
  if (!importing) return null;
  return (
    <div className="wb-overlay" data-testid="import-overlay">
      <div className="wb-overlay-card">
        {importFileName &&
          (importTotalFiles > 1 ? (
            <div className="wb-overlay-file">
              第 {importFileIndex + 1}/{importTotalFiles} 个：<Name text={importFileName} />
            </div>
          ) : (
            <div className="wb-overlay-file">
              <Name text={importFileName} />
            </div>
          ))}
        <Progress percent={shown} status="active" data-testid="import-bar" />
        {/* The program's message may name the file. */}
        <div className="wb-overlay-message">{escapeControls(importMessage)}</div>
      </div>
    </div>
  );
}

export function CheckOverlay({ progress }: { progress: number }) {
  return (
    <div className="wb-overlay" data-testid="check-overlay">
      <div className="wb-overlay-card">
        <Progress percent={progress} status="active" />
        <div className="wb-overlay-stage">
          <span className="wb-stage">{checkStage(progress)}</span>... {progress}%
        </div>
      </div>
    </div>
  );
}
