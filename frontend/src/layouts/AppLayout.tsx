import { Outlet } from 'react-router-dom';
import TitleBar from '../components/TitleBar';

export default function AppLayout() {
  return (
    <div style={{ display: 'flex', flexDirection: 'column', height: '100vh', overflow: 'hidden' }}>
      <TitleBar />
      <main style={{ flex: 1, minHeight: 0, overflow: 'hidden', position: 'relative' }}>
        <Outlet />
      </main>
    </div>
  );
}
