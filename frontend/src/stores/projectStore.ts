import { create } from 'zustand';
import * as api from '../api';
import type { ProjectDTO, ProjectInfoDTO } from '../bindings/models';
import { isProjectGone, messageOr } from '../utils/errors';
import { logger } from '../utils/logger';
import { useCheckStore } from './checkStore';
import { useDocumentStore } from './documentStore';

interface ProjectState {
  currentProject: ProjectDTO | null;
  projects: ProjectInfoDTO[];
  loading: boolean;
  loadProjects: () => Promise<void>;
  createProject: (name: string, description: string) => Promise<ProjectDTO>;
  openProject: (projectId: string) => Promise<ProjectDTO>;
  saveProject: (project: ProjectDTO) => Promise<void>;
  deleteProject: (projectId: string) => Promise<void>;
  /** The name of the open project when a call found it deleted elsewhere; the project list names it until the user closes the notice. */
  lostProjectName: string | null;
  /**
   * True when a call failed because the open project was deleted elsewhere (another window or
   * the command line); the project is then forgotten and its name kept for the project list.
   */
  forgetIfGone: (e: unknown) => boolean;
  clearLostProject: () => void;
}

function resetProjectScopedStores() {
  useCheckStore.getState().reset();
  useDocumentStore.getState().clearDocuments();
}

export const useProjectStore = create<ProjectState>()((set, get) => {
  // Actions may overlap (the screen reloads while a create runs), so loading counts them.
  let running = 0;
  const busy = async <T>(work: () => Promise<T>): Promise<T> => {
    running++;
    set({ loading: true });
    try {
      return await work();
    } finally {
      running--;
      if (running === 0) set({ loading: false });
    }
  };

  const fetchList = async () => {
    logger.info('PROJECT', 'ListProjects_START', '调用 ListProjects 开始');
    try {
      const list = (await api.listProjects()) ?? [];
      logger.info('PROJECT', 'ListProjects_SUCCESS', '调用 ListProjects 成功', { durationMs: 0, projectCount: list.length });
      set({ projects: list });
    } catch (e) {
      logger.error('PROJECT', 'ListProjects_ERROR', '调用 ListProjects 失败', {
        durationMs: 0,
        error: messageOr(e, '加载项目列表失败'),
      });
      throw e;
    }
  };

  // After a write has succeeded, a failing reload must not report the write as failed: the
  // user would retry and create or delete twice. The failure is logged and the old list stays.
  const reloadAfterWrite = async () => {
    try {
      await fetchList();
    } catch {
      /* logged by fetchList */
    }
  };

  // One bound call that answers with a project, timed and logged as "<name>_ERROR" or
  // "<name>_SUCCESS"; a failure is passed on.
  const projectCall = async (name: string, failure: string, call: () => Promise<ProjectDTO>) => {
    const t0 = performance.now();
    let project: ProjectDTO;
    try {
      project = await call();
    } catch (e) {
      logger.error('PROJECT', `${name}_ERROR`, `调用 ${name} 失败`, {
        durationMs: Math.round(performance.now() - t0),
        error: messageOr(e, failure),
      });
      throw e;
    }
    logger.info('PROJECT', `${name}_SUCCESS`, `调用 ${name} 成功`, {
      durationMs: Math.round(performance.now() - t0),
      projectID: project.id,
      name: project.name,
    });
    return project;
  };

  return {
    currentProject: null,
    projects: [],
    loading: false,
    lostProjectName: null,

    loadProjects: () => busy(fetchList),

    createProject: (name, description) =>
      busy(async () => {
        logger.info('PROJECT', 'CREATE_PROJECT_START', '创建项目', { name, description });
        const project = await projectCall('CreateProject', '创建项目失败', () => api.createProject(name, description));
        resetProjectScopedStores();
        await reloadAfterWrite();
        return project;
      }),

    openProject: (projectId) =>
      busy(async () => {
        const prev = get().currentProject;
        logger.info('PROJECT', 'OPEN_PROJECT_START', '打开项目', { projectId, prevProjectId: prev?.id ?? '' });
        const project = await projectCall('OpenProject', '打开项目失败', () => api.openProject(projectId));
        // Compared with the project current when the answer arrives: another open may have finished meanwhile.
        if (get().currentProject?.id !== project.id) resetProjectScopedStores();
        set({ currentProject: project });
        return project;
      }),

    saveProject: (project) =>
      busy(async () => {
        await api.saveProject(project);
        const cur = get().currentProject;
        if (cur && cur.id === project.id) set({ currentProject: project });
        await reloadAfterWrite();
      }),

    deleteProject: (projectId) =>
      busy(async () => {
        logger.info('PROJECT', 'DELETE_PROJECT_START', '删除项目', { projectId });
        try {
          await api.deleteProject(projectId);
        } catch (e) {
          logger.error('PROJECT', 'DELETE_PROJECT_ERROR', '删除项目失败', { projectId, error: messageOr(e, '删除项目失败') });
          throw e;
        }
        logger.info('PROJECT', 'DELETE_PROJECT_SUCCESS', '删除项目成功', { projectId });
        if (get().currentProject?.id === projectId) set({ currentProject: null });
        await reloadAfterWrite();
      }),

    forgetIfGone: (e) => {
      if (!isProjectGone(e)) return false;
      const lost = get().currentProject;
      if (!lost) return true;
      logger.warn('PROJECT', 'PROJECT_GONE', '当前项目已被删除', { projectId: lost.id });
      resetProjectScopedStores();
      set({ currentProject: null, lostProjectName: lost.name });
      void reloadAfterWrite();
      return true;
    },
    clearLostProject: () => set({ lostProjectName: null }),
  };
});
