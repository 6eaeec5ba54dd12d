import { ArrowLeftOutlined, SettingOutlined } from '@ant-design/icons';
import { App, Button } from 'antd';
import { useEffect, useState } from 'react';
import { useNavigate } from 'react-router-dom';
import ConfigDrawer from '../../components/ConfigDrawer';
import { useProjectStore } from '../../stores/projectStore';

// The check workbench; for now only its frame: the open project, the way back and the settings.
export default function Workbench() {
  const navigate = useNavigate();
  const project = useProjectStore((s) => s.currentProject);
  const [configOpen, setConfigOpen] = useState(false);
  const { message } = App.useApp();

  useEffect(() => {
    if (project) return;
    message.warning('请先选择或创建一个项目');
    navigate('/', { replace: true });
  }, [project, message, navigate]);

  if (!project) return null;
  return (
    <div style={{ height: '100%', display: 'flex', flexDirection: 'column' }}>
      <div
        style={{ height: 60, display: 'flex', alignItems: 'center', gap: 12, padding: '0 24px', background: '#fff', borderBottom: '1px solid #e4e7ed' }}
      >
        <Button icon={<ArrowLeftOutlined />} onClick={() => navigate('/')}>
          返回
        </Button>
        <span style={{ fontSize: 16, fontWeight: 600, color: '#303133', flex: 1, minWidth: 0, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>
          {project.name}
        </span>
        <Button icon={<SettingOutlined />} onClick={() => setConfigOpen(true)}>
          查重配置
        </Button>
      </div>
      <ConfigDrawer open={configOpen} onClose={() => setConfigOpen(false)} />
    </div>
  );
}
