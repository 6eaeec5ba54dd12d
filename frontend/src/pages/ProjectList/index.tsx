import { PlusOutlined } from '@ant-design/icons';
import { Alert, App, Button, Empty, Spin, Steps } from 'antd';
import { useCallback, useEffect, useRef, useState } from 'react';
import { useNavigate } from 'react-router-dom';
import { VirtuosoGrid } from 'react-virtuoso';
import type { ProjectInfoDTO } from '../../bindings/models';
import Name from '../../components/Name';
import { useProjectStore } from '../../stores/projectStore';
import { failureText, isProjectGone } from '../../utils/errors';
import ProjectCard from './ProjectCard';
import ProjectFormModal from './ProjectFormModal';
import './ProjectList.css';

const steps = [
  { title: '新建项目', description: '点击右上角「新建项目」，输入项目名称创建查重项目' },
  { title: '添加文档', description: '进入项目后，添加需要比对的招投标文档' },
  { title: '执行查重', description: '创建查重任务，选择比对方式并运行，等待结果生成' },
  { title: '查看报告', description: '查看相似度比对结果，导出 HTML/PDF 查重报告' },
];

// The grid's own top and bottom padding is taken by the virtual list, so the margins are blocks.
const Edge = () => <div className="project-grid-edge" />;
const gridEdges = { Header: Edge, Footer: Edge };

export default function ProjectList() {
  const { message, modal } = App.useApp();
  const navigate = useNavigate();
  const projects = useProjectStore((s) => s.projects);
  const loading = useProjectStore((s) => s.loading);
  const lost = useProjectStore((s) => s.lostProjectName);
  const [createOpen, setCreateOpen] = useState(false);
  const [editing, setEditing] = useState<ProjectInfoDTO | null>(null);
  const [scroller, setScroller] = useState<HTMLDivElement | null>(null);
  // One open at a time: a double click on "打开" must not open twice.
  const opening = useRef(false);
  const deleting = useRef(false);

  useEffect(() => {
    // A failed load keeps the previous list and says nothing.
    useProjectStore.getState().loadProjects().catch(() => {});
  }, []);

  const create = async ({ name, description }: { name: string; description: string }) => {
    const store = useProjectStore.getState();
    let created;
    try {
      created = await store.createProject(name, description);
    } catch (e) {
      message.error(failureText('创建项目失败', e));
      throw e;
    }
    setCreateOpen(false);
    await store.loadProjects().catch(() => {});
    const listed = useProjectStore.getState().projects.find((p) => p.id === created.id);
    if (!listed) return;
    try {
      const project = await store.openProject(listed.id);
      message.success(
        <>
          项目「<Name text={project.name} />」已创建并打开
        </>,
      );
      navigate('/workspace');
    } catch (e) {
      // The project exists and is in the list; only the automatic opening failed.
      message.warning(
        <>
          项目「<Name text={created.name} />」已创建，{failureText('打开项目失败', e)}
        </>,
      );
    }
  };

  const open = useCallback(
    async (p: ProjectInfoDTO) => {
      if (opening.current) return;
      opening.current = true;
      try {
        const project = await useProjectStore.getState().openProject(p.id);
        message.success(
          <>
            已打开项目: <Name text={project.name} />
          </>,
        );
        navigate('/workspace');
      } catch (e) {
        message.error(failureText('打开项目失败', e));
        // A card left over from a project deleted elsewhere goes with the fresh list.
        if (isProjectGone(e)) useProjectStore.getState().loadProjects().catch(() => {});
      } finally {
        opening.current = false;
      }
    },
    [message, navigate],
  );

  const save = async ({ name, description }: { name: string; description: string }) => {
    if (!editing) return;
    const store = useProjectStore.getState();
    try {
      const record = await store.openProject(editing.id);
      await store.saveProject({ ...record, name, description });
    } catch (e) {
      message.error(failureText('保存项目失败', e));
      throw e;
    }
    message.success('项目保存成功');
    setEditing(null);
  };

  const confirmDelete = useCallback(
    (p: ProjectInfoDTO) => {
      modal.confirm({
        title: '确认删除',
        content: (
          <>
            确定要删除项目 "<Name text={p.name} />" 吗？此操作将删除项目下的所有文档和查重结果，且不可恢复。
          </>
        ),
        okText: '删除',
        okType: 'danger',
        cancelText: '取消',
        onOk: async () => {
          if (deleting.current) return;
          deleting.current = true;
          try {
            await useProjectStore.getState().deleteProject(p.id);
            message.success('项目删除成功');
          } catch (e) {
            message.error(failureText('删除项目失败', e));
          } finally {
            deleting.current = false;
          }
        },
      });
    },
    [message, modal],
  );

  const edit = useCallback((p: ProjectInfoDTO) => setEditing(p), []);

  return (
    <div className="project-list">
      <div className="project-toolbar">
        <span className="project-toolbar-title">项目管理</span>
        <Button type="primary" icon={<PlusOutlined />} onClick={() => setCreateOpen(true)}>
          新建项目
        </Button>
      </div>
      {lost !== null && (
        // A loss the user must see: it stays, as the import notices do, until closed.
        <Alert
          className="project-lost-notice"
          data-testid="project-lost-notice"
          type="warning"
          showIcon
          closable
          message={
            <>
              项目「<Name text={lost} />」已被删除，已返回项目列表
            </>
          }
          onClose={() => useProjectStore.getState().clearLostProject()}
        />
      )}
      <div className="project-scroll" data-testid="project-scroll" ref={setScroller}>
        <Spin spinning={loading}>
          {projects.length > 0 ? (
            // Only the cards near the visible area are mounted: a thousand cards of the kit's
            // buttons and menus take seconds to build at once.
            scroller && (
              <VirtuosoGrid
                customScrollParent={scroller}
                totalCount={projects.length}
                computeItemKey={(i) => projects[i].id}
                increaseViewportBy={200}
                listClassName="project-grid"
                components={gridEdges}
                itemContent={(i) => (
                  <ProjectCard project={projects[i]} onOpen={open} onEdit={edit} onDelete={confirmDelete} />
                )}
              />
            )
          ) : (
            !loading && (
              <div className="project-empty">
                <Empty image={Empty.PRESENTED_IMAGE_SIMPLE} description="暂无项目，请创建新项目开始使用" />
                <div className="project-steps">
                  <Steps direction="vertical" size="small" current={-1} items={steps} />
                </div>
              </div>
            )
          )}
        </Spin>
      </div>
      <ProjectFormModal title="新建项目" open={createOpen} onSubmit={create} onCancel={() => setCreateOpen(false)} />
      <ProjectFormModal
        title="编辑项目"
        open={editing !== null}
        initial={editing ? { name: editing.name, description: editing.description ?? '' } : undefined}
        onSubmit={save}
        onCancel={() => setEditing(null)}
      />
    </div>
  );
}
