import { App as AntApp, ConfigProvider } from 'antd';
// The ES build of the locale: the CommonJS one arrives wrapped in the bundle and the kit falls back to English.
import zhCN from 'antd/es/locale/zh_CN';
import { HashRouter, Navigate, Route, Routes } from 'react-router-dom';
import AppLayout from './layouts/AppLayout';
import ProjectList from './pages/ProjectList';
import Workbench from './pages/Workbench/Layout';

export const theme = {
  token: { colorPrimary: '#1890ff', borderRadius: 4 },
  components: { Table: { headerBg: '#f5f7fa' } },
};

/** The kit's provider and message context; tests mount screens inside it too. */
export function Providers({ children }: { children: React.ReactNode }) {
  return (
    // Without autoInsertSpace the kit writes two-character labels as "打 开".
    <ConfigProvider locale={zhCN} theme={theme} button={{ autoInsertSpace: false }}>
      <AntApp style={{ height: '100%' }}>{children}</AntApp>
    </ConfigProvider>
  );
}

export default function App() {
  return (
    <Providers>
      <HashRouter>
        <Routes>
          <Route element={<AppLayout />}>
            <Route path="/" element={<ProjectList />} />
            <Route path="/workspace" element={<Workbench />} />
            <Route path="*" element={<Navigate to="/" replace />} />
          </Route>
        </Routes>
      </HashRouter>
    </Providers>
  );
}
