// Names as the window shows them: the program's own escaping rule, read from the table its C++
// test reads too, and each name isolated from the text beside it.
import { render } from '@testing-library/react';
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { MemoryRouter } from 'react-router-dom';
import { describe, expect, it } from 'vitest';
import { Providers } from '../src/App';
import type { DocumentDTO, FileComparisonDTO, GetComparisonDetailResponse, ProjectInfoDTO } from '../src/bindings/models';
import NumericTab from '../src/components/MatchView/NumericTab';
import Name from '../src/components/Name';
import ReportExportModal from '../src/components/ReportExportModal';
import ProjectCard from '../src/pages/ProjectList/ProjectCard';
import DocumentSidebar from '../src/pages/Workbench/DocumentSidebar';
import { ImportNoticeBody } from '../src/pages/Workbench/ImportNotice';
import ResultTable from '../src/pages/Workbench/ResultTable';
import { escapeControls, isolatedName } from '../src/utils/displayName';
import { installBridge } from './fakeBridge';

interface Case {
  name: string;
  text: string;
  shown: string;
}
const table: { cases: Case[] } = JSON.parse(readFileSync(resolve(__dirname, '../../tests/common/testdata/control_escape_cases.json'), 'utf8'));

describe('escapeControls', () => {
  it.each(table.cases)('$name', ({ text, shown }) => {
    expect(escapeControls(text)).toBe(shown);
  });

  it('escapes every code point of the ranges and nothing next to them', () => {
    const escaped = [];
    for (let cp = 0; cp < 0x2100; cp++) if (escapeControls(String.fromCodePoint(cp)) !== String.fromCodePoint(cp)) escaped.push(cp);
    const ranges = [
      [0x00, 0x1f],
      [0x7f, 0x9f],
      [0x202a, 0x202e],
      [0x2066, 0x2069],
    ].flatMap(([from, to]) => Array.from({ length: to - from + 1 }, (_, i) => from + i));
    expect(escaped).toEqual(ranges);
  });
});

describe('Name', () => {
  it('shows the escaped name in an isolate of its own, the override no longer reordering the text after it', () => {
    const { container } = render(
      <p>
        <Name text="bid_a.docx" /> vs <Name text={'U\u202eXCOD.docx'} /> 88.0%
      </p>,
    );
    const names = [...container.querySelectorAll('bdi')].map((b) => b.textContent);
    expect(names).toEqual(['bid_a.docx', 'U\\u202eXCOD.docx']);
    expect(container.textContent).toBe('bid_a.docx vs U\\u202eXCOD.docx 88.0%');
  });

  it('isolates a name inside plain text by the marks of plain text', () => {
    expect(`项目「${isolatedName('甲\u202e\r')}」`).toBe('项目「\u2068甲\\u202e\\r\u2069」');
  });
});

describe('screens that show a name', () => {
  // Named by an override that would show it as "Fxcod.exe", with a terminal sequence in it too.
  const hostile = 'F\u202eexe.docx\x1b[2J';
  const shown = 'F\\u202eexe.docx\\x1b[2J';
  const doc = { id: 'doc_1', name: hostile, path: `/in/${hostile}`, type: 'tender', format: 'docx', size: 1, wordCount: 10, pageCount: 1, imageCount: 0, bidderId: '', bidderName: '', status: 'done' } as DocumentDTO;
  const file = { name: hostile, path: `/in/${hostile}` } as FileComparisonDTO['leftFile'];
  const pair = { leftFile: { name: 'bid_a.docx', path: '/in/bid_a.docx' }, rightFile: file, leftDocId: 'a', rightDocId: 'doc_1', similarity: 0.88 } as FileComparisonDTO;
  const project: ProjectInfoDTO = { id: 'p', name: hostile, description: '', createTime: '', modifyTime: '', docCount: 2 };
  const figure = { signature: 'A:1', category: 'amount', leftText: '1元', rightText: '1元', leftPage: 1, rightPage: 1 };
  const screens: { screen: string; ui: React.ReactNode; names: string[] }[] = [
    { screen: 'side bar', ui: <DocumentSidebar documents={[doc]} collapsed={false} onCollapse={() => {}} />, names: [shown] },
    {
      screen: 'result table',
      ui: <ResultTable results={[pair]} selectedIndex={-1} filterOn={false} hasTask onSelect={() => {}} onReport={() => {}} />,
      names: ['bid_a.docx', shown],
    },
    {
      screen: 'detail, shared numbers',
      ui: <NumericTab detail={{ leftDoc: { docName: 'bid_a.docx' }, rightDoc: { docName: hostile }, numericMatches: [figure] } as GetComparisonDetailResponse} />,
      names: ['bid_a.docx', shown],
    },
    { screen: 'project card', ui: <ProjectCard project={project} onOpen={() => {}} onEdit={() => {}} onDelete={() => {}} />, names: [shown] },
    {
      screen: 'import notice',
      ui: <ImportNoticeBody outcome={{ refused: [{ name: hostile, reason: `打不开 ${hostile}` }], failed: [], repeated: [{ id: 'doc_1', name: hostile, of: 'bid_a.docx' }] }} />,
      names: [shown, shown, 'bid_a.docx'],
    },
    {
      screen: 'report manager',
      ui: <ReportExportModal open onClose={() => {}} taskId="t" leftDocId="a" rightDocId="doc_1" leftFileName="bid_a.docx" rightFileName={hostile} />,
      names: ['bid_a.docx', shown],
    },
  ];
  it.each(screens)('$screen', ({ ui, names }) => {
    installBridge();
    const { baseElement } = render(
      <Providers>
        <MemoryRouter>{ui}</MemoryRouter>
      </Providers>,
    );
    expect([...baseElement.querySelectorAll('bdi')].map((b) => b.textContent)).toEqual(names);
    expect(baseElement.textContent).not.toMatch(/[\u0000-\u001f\u007f-\u009f\u202a-\u202e\u2066-\u2069]/);
  });
});
