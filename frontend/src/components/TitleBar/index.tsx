import {
  BlockOutlined,
  ToolOutlined,
  BorderOutlined,
  CloseOutlined,
  MenuOutlined,
  MinusOutlined,
  SafetyCertificateOutlined,
  SettingOutlined,
  InfoCircleOutlined,
  QuestionCircleOutlined,
} from '@ant-design/icons';
import { Button, Dropdown, Tooltip } from 'antd';
import type { MenuProps } from 'antd';
import { useCallback, useEffect, useRef, useState } from 'react';
import { win } from '../../bridge';
import { useDocumentStore } from '../../stores/documentStore';
import ConfigDrawer from '../ConfigDrawer';
import StripMetadataModal from '../StripMetadataModal';
import AboutModal from './AboutModal';
import HelpModal from './HelpModal';
import './TitleBar.css';

// An immediate answer after a maximise or restore can still report the old state.
const requeryDelayMs = 150;

export default function TitleBar() {
  const [maximised, setMaximised] = useState(false);
  const [aboutOpen, setAboutOpen] = useState(false);
  const [helpOpen, setHelpOpen] = useState(false);
  const [configOpen, setConfigOpen] = useState(false);
  const [stripOpen, setStripOpen] = useState(false);
  const documents = useDocumentStore((s) => s.documents);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());
  const mounted = useRef(true);

  const query = useCallback(() => {
    win.isMaximised().then(
      (m) => mounted.current && setMaximised(m === true),
      () => {
        /* the icon keeps its last state */
      },
    );
  }, []);

  useEffect(() => {
    mounted.current = true;
    const pending = timers.current;
    query();
    return () => {
      mounted.current = false;
      pending.forEach(clearTimeout);
      pending.clear();
    };
  }, [query]);

  const requeryLater = useCallback(() => {
    const t = setTimeout(() => {
      timers.current.delete(t);
      query();
    }, requeryDelayMs);
    timers.current.add(t);
  }, [query]);

  const toggle = () => {
    win.toggleMaximise();
    requeryLater();
  };
  const maximise = () => {
    win.maximise();
    requeryLater();
  };
  const restore = () => {
    win.unmaximise();
    requeryLater();
  };

  const windowMenu: MenuProps = {
    items: [
      { key: 'restore', label: '还原', disabled: !maximised },
      { key: 'minimise', label: '最小化' },
      { key: 'maximise', label: '最大化', disabled: maximised },
      { type: 'divider' },
      { key: 'close', label: '关闭', danger: true },
    ],
    onClick: ({ key }) => {
      if (key === 'restore') restore();
      else if (key === 'minimise') win.minimise();
      else if (key === 'maximise') maximise();
      else if (key === 'close') win.quit();
    },
  };

  const mainMenu: MenuProps = {
    items: [
      { key: 'fileTools', label: '文件工具', icon: <ToolOutlined />, children: [{ key: 'strip', label: '移除文件属性' }] },
      { key: 'config', label: '查重设置', icon: <SettingOutlined /> },
      { key: 'about', label: '关于软件', icon: <InfoCircleOutlined /> },
      { key: 'help', label: '帮助中心', icon: <QuestionCircleOutlined /> },
    ],
    onClick: ({ key }) => {
      if (key === 'strip') setStripOpen(true);
      else if (key === 'config') setConfigOpen(true);
      else if (key === 'about') setAboutOpen(true);
      else if (key === 'help') setHelpOpen(true);
    },
  };

  return (
    <header className="titlebar">
      <Dropdown menu={windowMenu} trigger={['contextMenu']} rootClassName="titlebar-popup">
        <div className="titlebar-drag" data-testid="titlebar-drag" onDoubleClick={toggle}>
          <SafetyCertificateOutlined className="titlebar-logo" />
          <span className="titlebar-name">Veltrane</span>
        </div>
      </Dropdown>
      <div className="titlebar-actions">
        <Dropdown menu={mainMenu} trigger={['click']} rootClassName="titlebar-popup">
          <Button type="text" className="titlebar-menu" icon={<MenuOutlined />}>
            菜单
          </Button>
        </Dropdown>
        <Tooltip title="最小化" placement="bottom">
          <button type="button" className="titlebar-btn" aria-label="最小化" onClick={() => win.minimise()}>
            <MinusOutlined />
          </button>
        </Tooltip>
        <Tooltip title={maximised ? '还原' : '最大化'} placement="bottom">
          <button type="button" className="titlebar-btn" aria-label={maximised ? '还原' : '最大化'} onClick={toggle}>
            {maximised ? <BlockOutlined /> : <BorderOutlined />}
          </button>
        </Tooltip>
        <Tooltip title="关闭" placement="bottomRight">
          <button type="button" className="titlebar-btn titlebar-close" aria-label="关闭" onClick={() => win.quit()}>
            <CloseOutlined />
          </button>
        </Tooltip>
      </div>
      <AboutModal open={aboutOpen} onClose={() => setAboutOpen(false)} />
      <HelpModal open={helpOpen} onClose={() => setHelpOpen(false)} />
      <ConfigDrawer open={configOpen} onClose={() => setConfigOpen(false)} />
      <StripMetadataModal
        open={stripOpen}
        initialFiles={documents.map((d) => d.path).filter((p) => !!p)}
        onClose={() => setStripOpen(false)}
      />
    </header>
  );
}
