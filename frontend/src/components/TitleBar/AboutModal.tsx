import { SafetyCertificateOutlined } from '@ant-design/icons';
import { Modal, Spin } from 'antd';
import { useEffect, useState } from 'react';
import * as api from '../../api';

export default function AboutModal({ open, onClose }: { open: boolean; onClose: () => void }) {
  const [version, setVersion] = useState<string | null>(null);

  useEffect(() => {
    if (!open) return;
    let live = true;
    setVersion(null);
    api.getAppVersion().then(
      (v) => live && setVersion(typeof v?.version === 'string' && v.version !== '' ? v.version : '-'),
      () => live && setVersion('-'),
    );
    return () => {
      live = false;
    };
  }, [open]);

  return (
    <Modal title="关于软件" open={open} onCancel={onClose} footer={null} width={420}>
      <div className="about-head">
        <SafetyCertificateOutlined className="about-logo" />
        <div>
          <div className="about-name">Veltrane</div>
          <div className="about-desc">招投标文件深度相似度分析与围串标行为识别工具</div>
        </div>
      </div>
      <div className="about-row">
        <span className="about-label">版本</span>
        {version === null ? <Spin size="small" /> : <span data-testid="about-version">{version}</span>}
      </div>
    </Modal>
  );
}
