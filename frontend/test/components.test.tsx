import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { MemoryRouter } from 'react-router-dom';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { Providers } from '../src/App';
import type { FileComparisonDTO, GetComparisonDetailResponse, ImageMatchDTO, NumericMatchDTO } from '../src/bindings/models';
import ConfigDrawer from '../src/components/ConfigDrawer';
import ImageTab from '../src/components/MatchView/ImageTab';
import NumericTab from '../src/components/MatchView/NumericTab';
import TitleBar from '../src/components/TitleBar';
import ProjectList from '../src/pages/ProjectList';
import DocumentSidebar from '../src/pages/Workbench/DocumentSidebar';
import ResultTable from '../src/pages/Workbench/ResultTable';
import { useCheckConfigStore } from '../src/stores/checkConfigStore';
import { installBridge } from './fakeBridge';

const mount = (ui: React.ReactNode) =>
  render(
    <Providers>
      <MemoryRouter>{ui}</MemoryRouter>
    </Providers>,
  );

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('TitleBar', () => {
  it('asks the maximised state once, and again 150 ms after a toggle but not after minimising', async () => {
    vi.useFakeTimers();
    const b = installBridge();
    b.win.isMaximised.mockResolvedValueOnce(false).mockResolvedValue(true);
    mount(<TitleBar />);
    await act(async () => {});
    expect(b.win.isMaximised).toHaveBeenCalledTimes(1);

    fireEvent.click(screen.getByLabelText('最小化'));
    await act(async () => vi.advanceTimersByTime(300));
    expect(b.win.isMaximised).toHaveBeenCalledTimes(1);

    fireEvent.click(screen.getByLabelText('最大化'));
    expect(b.win.toggleMaximise).toHaveBeenCalledTimes(1);
    await act(async () => vi.advanceTimersByTime(149));
    expect(b.win.isMaximised).toHaveBeenCalledTimes(1);
    await act(async () => vi.advanceTimersByTime(1));
    expect(b.win.isMaximised).toHaveBeenCalledTimes(2);
    expect(screen.getByLabelText('还原')).toBeTruthy();

    fireEvent.doubleClick(screen.getByTestId('titlebar-drag'));
    expect(b.win.toggleMaximise).toHaveBeenCalledTimes(2);
  });

  it('keeps the restored state when the query fails, and closes without asking', async () => {
    const b = installBridge();
    b.win.isMaximised.mockRejectedValue('no window');
    mount(<TitleBar />);
    await act(async () => {});
    expect(screen.getByLabelText('最大化')).toBeTruthy();
    fireEvent.click(screen.getByLabelText('关闭'));
    expect(b.win.quit).toHaveBeenCalledTimes(1);
  });
});

describe('ConfigDrawer', () => {
  it('shows the defaults and follows the store', () => {
    installBridge();
    mount(<ConfigDrawer open onClose={() => {}} />);
    const values = () => [...document.querySelectorAll('.config-value')].map((e) => e.textContent);
    expect(values()).toEqual(['60%', '11', '90%', '55%', '90%', '90%']);
    act(() => useCheckConfigStore.getState().setImageSimilarityThreshold(0.42));
    expect(values()[2]).toBe('42%');
  });

  it.each(['取消', '应用配置'])('closes with %s and keeps every change', (label) => {
    installBridge();
    const onClose = vi.fn();
    mount(<ConfigDrawer open onClose={onClose} />);
    fireEvent.click(screen.getByRole('switch', { name: '忽略招标文件内容' }));
    fireEvent.click(screen.getByText(label));
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(useCheckConfigStore.getState().enableBiddingFilter).toBe(true);
  });
});

describe('ProjectList', () => {
  it('shows the empty state and its four steps for a null list', async () => {
    installBridge({ ListProjects: null });
    mount(<ProjectList />);
    expect(await screen.findByText('暂无项目，请创建新项目开始使用')).toBeTruthy();
    for (const t of ['新建项目', '添加文档', '执行查重', '查看报告']) expect(screen.getAllByText(t).length).toBeGreaterThan(0);
  });

  it('refuses an empty name and sends nothing', async () => {
    const b = installBridge({ ListProjects: [] });
    mount(<ProjectList />);
    fireEvent.click(screen.getByRole('button', { name: /新建项目/ }));
    fireEvent.click(await screen.findByRole('button', { name: '确定' }));
    expect(await screen.findByText('请输入项目名称')).toBeTruthy();
    await waitFor(() => expect(b.methods()).toEqual(['ListProjects']));
  });
});

describe('MatchView tender marks', () => {
  const figure = (signature: string, filteredByBidding: boolean): NumericMatchDTO => ({
    signature, category: 'amount', matchWords: 6, leftText: signature, leftPage: 1, rightText: signature, rightPage: 1,
    leftParagraphIdx: 0, rightParagraphIdx: 0, leftParagraphId: '', rightParagraphId: '', leftPos: 0, rightPos: 0, filteredByBidding,
  });
  const picture = (similarity: number, filteredByBidding: boolean): ImageMatchDTO => ({
    leftPage: 1, rightPage: 1, similarity, hashDistance: 0, leftFormat: 'png', rightFormat: 'png', leftImageData: '',
    rightImageData: '', leftOriginalData: '', rightOriginalData: '', leftWidth: 0, leftHeight: 0, rightWidth: 0,
    rightHeight: 0, filteredByBidding,
  });

  it('labels the figures and the pictures that a tender document holds too', () => {
    const detail = { numericMatches: [figure('A:1200000', true), figure('A:1155000', false)] } as GetComparisonDetailResponse;
    mount(<NumericTab detail={detail} />);
    expect(screen.getAllByText('招标文件数字')).toHaveLength(1);
    const state = { list: [picture(1, true), picture(0.9, false)], total: 2, page: 1, totalPages: 1, loading: false,
      sort: 'similarity-desc' as const, setSort: () => {}, loadPage: () => {} };
    mount(<ImageTab state={state} count={2} />);
    expect(screen.getAllByText('招标文件图片')).toHaveLength(1);
  });
});

describe('DocumentSidebar', () => {
  it("shows a failed document's reason and what of a done one could not be read", () => {
    installBridge();
    const row = { path: '', type: 'tender', format: 'pdf', size: 1, pageCount: 1, imageCount: 0, bidderId: '', bidderName: '' } as const;
    mount(
      <DocumentSidebar
        documents={[
          { ...row, id: 'doc_1', name: 'scan.pdf', wordCount: 0, status: 'done', errorMsg: '未读出任何文字，此文档只比对图片和文档属性' },
          { ...row, id: 'doc_2', name: 'broken.pdf', wordCount: 0, status: 'error', errorMsg: '文件已损坏或不是PDF文件' },
          { ...row, id: 'doc_3', name: 'fine.pdf', wordCount: 120, status: 'done' },
        ]}
        collapsed={false}
        onCollapse={() => {}}
      />,
    );
    expect(screen.getByText('未读出任何文字，此文档只比对图片和文档属性').className).toBe('doc-item-warning');
    expect(screen.getByText('解析失败: 文件已损坏或不是PDF文件').className).toBe('doc-item-error');
    expect(document.querySelectorAll('.doc-item-warning, .doc-item-error')).toHaveLength(2);
  });
});

describe('ResultTable', () => {
  const pair = (i: number) =>
    ({
      leftFile: { no: 2 * i + 1, name: `左投标文件${i}.docx`, size: 1 },
      rightFile: { no: 2 * i + 2, name: `右投标文件${i}.docx`, size: 1 },
      leftDocId: `l${i}`,
      rightDocId: `r${i}`,
      similarity: 0.8,
      duplicateParagraphCount: 2,
    }) as unknown as FileComparisonDTO;

  it("lets a click through a name's tooltip to the row under it, and keeps the actions fixed on the right", async () => {
    installBridge();
    const onSelect = vi.fn();
    mount(<ResultTable results={[pair(0), pair(1)]} selectedIndex={-1} filterOn={false} hasTask onSelect={onSelect} onReport={() => {}} />);
    fireEvent.mouseEnter(screen.getByText('左投标文件1.docx'));
    const tip = await waitFor(() => {
      const t = document.querySelector<HTMLElement>('.ant-tooltip');
      expect(t?.textContent).toBe('左投标文件1.docx');
      return t!;
    });
    // The tip floats over the row above: it must never be where that row's click lands.
    expect(getComputedStyle(tip).pointerEvents).toBe('none');
    fireEvent.click(screen.getByText('左投标文件0.docx'));
    expect(onSelect).toHaveBeenLastCalledWith(0, 'paragraph');

    const actions = [...document.querySelectorAll('th')].find((th) => th.textContent === '操作')!;
    expect(actions.className).toContain('ant-table-cell-fix-right');
    for (const b of screen.getAllByRole('button', { name: /查看|报告/ })) {
      expect(b.closest('td')!.className).toContain('ant-table-cell-fix-right');
    }
  });
});
