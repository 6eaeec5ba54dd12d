import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import App from './App';
import { recordNoticesUnderAutomation } from './utils/shownNotices';
import './styles/global.css';

// Before the first render, so that no message is shown unrecorded.
recordNoticesUnderAutomation();

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
