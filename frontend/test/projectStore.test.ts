import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useCheckStore } from '../src/stores/checkStore';
import { useDocumentStore } from '../src/stores/documentStore';
import { useProjectStore } from '../src/stores/projectStore';
import { installBridge } from './fakeBridge';

const project = (id: string, name = id) => ({
  id,
  name,
  description: '',
  config: { textCheckEnabled: true, imageCheckEnabled: true, similarityThreshold: 0.6, ngramSize: 5 },
  createTime: '2024-05-01 14:03:59',
  modifyTime: '2024-05-01 14:03:59',
});
const info = (id: string) => ({ id, name: id, description: '', createTime: '', modifyTime: '', docCount: 0 });

// Marks the project-scoped stores so a reset is visible.
const dirty = () => {
  useCheckStore.setState({ currentTaskId: 'check_1' });
  useDocumentStore.setState({ documents: [{ id: 'd' } as never] });
};
const wasReset = () => useCheckStore.getState().currentTaskId === '' && useDocumentStore.getState().documents.length === 0;

let errors: string[];
beforeEach(() => {
  errors = [];
  vi.spyOn(console, 'info').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation((l: string) => void errors.push(l));
});
afterEach(() => vi.restoreAllMocks());

describe('projectStore', () => {
  it.each([
    ['null', null, []],
    ['empty', [], []],
    ['two', [info('a'), info('b')], [info('a'), info('b')]],
  ])('loadProjects takes a %s list', async (_, answer, want) => {
    installBridge({ ListProjects: answer });
    await useProjectStore.getState().loadProjects();
    expect(useProjectStore.getState().projects).toEqual(want);
  });

  it('keeps the previous list when loading fails, and logs the default text for a plain rejection', async () => {
    installBridge({ ListProjects: [info('a')] });
    await useProjectStore.getState().loadProjects();
    installBridge({ ListProjects: () => Promise.reject('查询项目列表失败: disk') });
    await expect(useProjectStore.getState().loadProjects()).rejects.toBe('查询项目列表失败: disk');
    expect(useProjectStore.getState().projects).toEqual([info('a')]);
    expect(useProjectStore.getState().loading).toBe(false);
    expect(errors.join('\n')).toContain('[ListProjects_ERROR] 调用 ListProjects 失败 {"durationMs":0,"error":"加载项目列表失败"}');
  });

  it('is loading while an action runs, also when two overlap', async () => {
    let release!: () => void;
    installBridge({ ListProjects: () => new Promise((r) => (release = () => r([])))});
    const slow = useProjectStore.getState().loadProjects();
    expect(useProjectStore.getState().loading).toBe(true);
    installBridge({ OpenProject: project('a') });
    await useProjectStore.getState().openProject('a');
    expect(useProjectStore.getState().loading).toBe(true);
    release();
    await slow;
    expect(useProjectStore.getState().loading).toBe(false);
  });

  it('createProject creates, resets the project-scoped stores and reloads', async () => {
    const b = installBridge({ CreateProject: project('p1', 'A'), ListProjects: [info('p1')] });
    dirty();
    const p = await useProjectStore.getState().createProject('A', '');
    expect(p.id).toBe('p1');
    expect(b.calls).toEqual([
      { method: 'CreateProject', args: ['A', ''] },
      { method: 'ListProjects', args: [] },
    ]);
    expect(wasReset()).toBe(true);
    expect(useProjectStore.getState().projects).toEqual([info('p1')]);
  });

  it('reports a create as done when only the reload after it fails', async () => {
    installBridge({ CreateProject: project('p1'), ListProjects: () => Promise.reject('busy') });
    await expect(useProjectStore.getState().createProject('p1', '')).resolves.toMatchObject({ id: 'p1' });
  });

  it.each([
    ['another project', 'b', true],
    ['the same project', 'a', false],
  ])('openProject of %s resets the project-scoped stores: %s', async (_, id, reset) => {
    installBridge({ OpenProject: (args: unknown[]) => project(args[0] as string) });
    await useProjectStore.getState().openProject('a');
    dirty();
    await useProjectStore.getState().openProject(id);
    expect(useProjectStore.getState().currentProject?.id).toBe(id);
    expect(wasReset()).toBe(reset);
  });

  it('a failed open keeps the current project and logs the failure', async () => {
    installBridge({ OpenProject: project('a') });
    await useProjectStore.getState().openProject('a');
    installBridge({ OpenProject: () => Promise.reject('项目不存在: b') });
    await expect(useProjectStore.getState().openProject('b')).rejects.toBe('项目不存在: b');
    expect(useProjectStore.getState().currentProject?.id).toBe('a');
    expect(errors.join('\n')).toContain('"error":"打开项目失败"');
  });

  it('saveProject saves the record and reloads', async () => {
    const b = installBridge({ ListProjects: [info('a')] });
    await useProjectStore.getState().saveProject({ ...project('a'), name: 'B2' });
    expect(b.calls).toEqual([
      { method: 'SaveProject', args: [{ ...project('a'), name: 'B2' }] },
      { method: 'ListProjects', args: [] },
    ]);
  });

  it.each([
    ['the current project', 'a', null],
    ['another project', 'b', 'a'],
  ])('deleting %s', async (_, id, current) => {
    installBridge({ OpenProject: project('a'), ListProjects: [] });
    await useProjectStore.getState().openProject('a');
    dirty();
    await useProjectStore.getState().deleteProject(id);
    expect(useProjectStore.getState().currentProject?.id ?? null).toBe(current);
    // The workbench's results stay until another project is created or opened.
    expect(wasReset()).toBe(false);
  });

  it('a failed delete rethrows and logs the project and reason', async () => {
    installBridge({ DeleteProject: () => Promise.reject(new Error('项目不存在: a')) });
    await expect(useProjectStore.getState().deleteProject('a')).rejects.toThrow('项目不存在: a');
    expect(errors.join('\n')).toContain('[DELETE_PROJECT_ERROR] 删除项目失败 {"projectId":"a","error":"项目不存在: a"}');
  });

  it.each([
    ['deleted elsewhere', '项目不存在: a', true, null, '甲'],
    ['another failure', '数据库已锁定', false, 'a', null],
  ])('a call that failed because the project was %s', async (_, reason, gone, current, lost) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    installBridge({ OpenProject: project('a', '甲'), ListProjects: [] });
    await useProjectStore.getState().openProject('a');
    dirty();
    expect(useProjectStore.getState().forgetIfGone(reason)).toBe(gone);
    expect(useProjectStore.getState().currentProject?.id ?? null).toBe(current);
    expect(useProjectStore.getState().lostProjectName).toBe(lost);
    expect(wasReset()).toBe(gone);
    useProjectStore.getState().clearLostProject();
  });
});
